// The work of the two command-line modes, apart from writing their line and ending the process.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shared-signin/src/context.hpp"

namespace kelto::signin {

// What a mode writes and how the process ends.
struct ModeOutcome {
  bool to_stderr = false;
  // The whole line, its line feed included.
  std::string line;
  int exit_code = 0;
};

// Whether the credential store holds a shared record that passes its checks; a store failure
// counts as no record. Takes no device lock.
bool holds_shared_record(const shared_signin::SigninContext& context);

// "shared sign-in: signed in" when the store holds a valid record, else "... signed out"; no
// device lock, no failure reported; always exit code 0.
ModeOutcome signin_state_mode(const shared_signin::SigninContext& context);

// Signs out everywhere: "shared sign-in: signed out (record removed|no record)" with 0, or
// "shared sign-in: sign-out failed (<word>)" on standard error with 2.
ModeOutcome signout_mode(const shared_signin::SigninContext& context);

// The modes as start-up runs them: on a context of the process's own, write the line (dropped
// without error when the stream is missing or closed) and end the process with the exit code.
[[noreturn]] void run_signin_state_mode();
[[noreturn]] void run_signout_mode();

enum class CommandLineMode { SigninState, Signout };

// The mode that the arguments (the program path included) ask for: the state flag wins over
// the sign-out flag; none when neither is given exactly.
std::optional<CommandLineMode> command_line_mode(const std::vector<std::string>& arguments);

// Runs a command-line mode and ends the process.
[[noreturn]] void run_command_line_mode(CommandLineMode mode);

}  // namespace kelto::signin
