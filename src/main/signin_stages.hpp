#pragma once

// The shell's points of entry into its sign-in layer: the command-line modes, the start-up
// hand-off, the switch and the watch on sign-outs made elsewhere.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "platform/window.hpp"

namespace kelto::signin_stages {

enum class CommandLineMode { SigninState, Signout };

// The mode that the arguments (the program path included) ask for: the state flag wins over
// the sign-out flag; none when neither is given exactly.
std::optional<CommandLineMode> command_line_mode(const std::vector<std::string>& arguments);

// Runs a command-line mode and ends the process.
[[noreturn]] void run_command_line_mode(CommandLineMode mode);

// Whether shared sign-in is on for the services of `app`, read afresh at every call.
bool shared_signin_enabled(const platform::App& app);

// Receives the start-up step's outcome: the ticket hand-off address, or nothing.
using HandoffDone = std::function<void(std::optional<std::string>)>;

// The start-up step on the runtime's blocking pool: it writes its one "start: " log line, then
// `done` runs on the main thread (unless the loop has ended meanwhile). The loop's end waits for
// the step, so that a record it renewed is stored and the device lock released.
void start_signin_handoff(const platform::App& app, std::string start_address, HandoffDone done);

// One sign-in log line on standard error: "[kelto-signin] ", the message, a line feed.
void signin_log(std::string_view message);

// The focus check and the signed-out-elsewhere watcher of the main window.
void start_signin_watch(const platform::Window& main_window, std::string_view start_address);

}  // namespace kelto::signin_stages
