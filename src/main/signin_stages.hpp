#pragma once

// The shell's points of entry into its sign-in layer: the command-line modes, the start-up
// hand-off, the switch and the watch on sign-outs made elsewhere.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.hpp"

namespace kelto::signin_stages {

enum class CommandLineMode { SigninState, Signout };

// The mode that the arguments (the program path included) ask for: the state flag wins over
// the sign-out flag; none when neither is given exactly.
std::optional<CommandLineMode> command_line_mode(const std::vector<std::string>& arguments);

// Runs a command-line mode and ends the process.
[[noreturn]] void run_command_line_mode(CommandLineMode mode);

// Whether shared sign-in is on, read afresh at every call.
bool shared_signin_enabled();

// The start-up step: the ticket hand-off address for the main window, or nothing. Writes its one
// "start: " log line.
std::optional<std::string> start_signin_handoff(std::string_view start_address);

// One sign-in log line on standard error: "[kelto-signin] ", the message, a line feed.
void signin_log(std::string_view message);

// The focus check and the signed-out-elsewhere watcher of the main window.
void start_signin_watch(const platform::Window& main_window, std::string_view start_address);

}  // namespace kelto::signin_stages
