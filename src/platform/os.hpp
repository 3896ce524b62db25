#pragma once

// Child processes and small operating-system helpers. Programs are started with posix_spawn:
// the arguments are passed one by one, never through a shell. A program given without a '/'
// is looked up on PATH; one with a '/' is that file.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelto::platform::os {

// An operating-system failure: its errno and its text (`io_error_text`).
struct OsError {
  int code = 0;
  std::string message;
};

template <class T>
using OsResult = std::expected<T, OsError>;

// The operating system's text for an errno value, e.g. "No such file or directory".
std::string io_error_text(int code);
OsError os_error(int code);

enum class Stdio { Inherit, Null, Capture };

// `process_command_new` and `process_command_arg`.
struct Command {
  std::string program;
  std::vector<std::string> args;
  Stdio stdin_mode = Stdio::Inherit;
  Stdio stdout_mode = Stdio::Inherit;
  Stdio stderr_mode = Stdio::Inherit;
  // For the runs that are waited for (process_status, process_create): how long at most. When
  // it passes, the program and everything it started are killed and reaped, and the run fails
  // with ETIMEDOUT. Such a program runs in a process group of its own, so that the whole group
  // can be ended. None: no limit.
  std::optional<std::chrono::milliseconds> time_limit;

  explicit Command(std::string program_name) : program(std::move(program_name)) {}
  Command& arg(std::string value) {
    args.push_back(std::move(value));
    return *this;
  }
};

struct ExitStatus {
  // Set when the process exited; `signal` when a signal ended it.
  std::optional<int> code;
  std::optional<int> signal;
  bool success() const { return code == 0; }
};

struct Output {
  ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Starts the program and lets it go (`process_spawn`): nothing waits for it, and it is reaped
// in the background so it leaves no zombie. Capture counts as Null here.
OsResult<void> process_spawn(const Command& command);

// Starts the program and waits for its exit (`process_status`). Capture counts as Null here.
OsResult<ExitStatus> process_status(const Command& command);

// Starts the program with its standard output and error captured (whatever their modes say)
// and standard input as given (Inherit becomes Null), and waits for it (`process_create`).
OsResult<Output> process_create(const Command& command);

// The running executable's path, from /proc/self/exe (`current_exe`).
OsResult<std::filesystem::path> current_exe();

// TMPDIR when set and not empty, else /tmp (`temp_dir`).
std::filesystem::path temp_dir();

}  // namespace kelto::platform::os
