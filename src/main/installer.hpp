#pragma once

// Starting a downloaded installer, and the exit that follows so that it can replace the shell.

#include <chrono>
#include <filesystem>

#include "platform/app.hpp"
#include "platform/os.hpp"

namespace kelto::update {

// How long after an installer is started the shell asks to exit.
inline constexpr std::chrono::milliseconds EXIT_DELAY{900};

// How the installer at `path` is started: by its file name's kind.
platform::os::Command installer_command(const std::filesystem::path& path);

// What the exit-timer thread holds.
struct ExitTimer {
  platform::App app;
  std::chrono::nanoseconds delay = EXIT_DELAY;
};

// Sleeps, then asks the application to exit with code 0; when the event loop is gone, cleans up
// and ends the process with code 0 itself.
void run_exit_timer(const ExitTimer& timer);

// Runs run_exit_timer on a new detached thread; the process ends when no thread can be started.
void start_exit_timer(ExitTimer timer);

}  // namespace kelto::update
