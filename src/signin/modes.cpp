#include "signin/modes.hpp"

#include <unistd.h>

#include <csignal>
#include <functional>

#include "posix/fd.hpp"
#include "posix/process_end.hpp"
#include "shared-signin/src/sign_out.hpp"
#include "shared-signin/src/store.hpp"

namespace kelto::signin {
namespace {

// Runs `mode` on a fresh context, releases the context, writes the line and ends the process.
[[noreturn]] void run_mode(
    const std::function<ModeOutcome(const shared_signin::SigninContext&)>& mode) {
  ModeOutcome outcome;
  {
    const auto context = shared_signin::make_signin_context();
    outcome = mode(context);
  }
  // A caller that closed its end of a pipe must not turn the outcome into a signal.
  std::signal(SIGPIPE, SIG_IGN);
  // A line that cannot be written changes nothing about the outcome.
  (void)posix::write_all(outcome.to_stderr ? STDERR_FILENO : STDOUT_FILENO, outcome.line);
  // Library threads (the keyring client's) may still run: no static destructors.
  posix::end_process(outcome.exit_code);
}

}  // namespace

bool holds_shared_record(const shared_signin::SigninContext& context) {
  const auto loaded = shared_signin::load_record(context);
  return loaded && loaded->has_value();
}

ModeOutcome signin_state_mode(const shared_signin::SigninContext& context) {
  return {
      false,
      holds_shared_record(context) ? "shared sign-in: signed in\n" : "shared sign-in: signed out\n",
      0};
}

ModeOutcome signout_mode(const shared_signin::SigninContext& context) {
  const auto outcome = shared_signin::sign_out_everywhere(context);
  if (!outcome) {
    return {true, "shared sign-in: sign-out failed (" + outcome.error().word() + ")\n", 2};
  }
  return {false,
          *outcome ? "shared sign-in: signed out (record removed)\n"
                   : "shared sign-in: signed out (no record)\n",
          0};
}

void run_signin_state_mode() { run_mode(signin_state_mode); }

void run_signout_mode() { run_mode(signout_mode); }

std::optional<CommandLineMode> command_line_mode(const std::vector<std::string>& arguments) {
  bool signout = false;
  for (const auto& argument : arguments) {
    if (argument == "--kelto-signin-state") return CommandLineMode::SigninState;
    if (argument == "--kelto-signout") signout = true;
  }
  if (signout) return CommandLineMode::Signout;
  return std::nullopt;
}

void run_command_line_mode(CommandLineMode mode) {
  if (mode == CommandLineMode::SigninState) run_signin_state_mode();
  run_signout_mode();
}

}  // namespace kelto::signin
