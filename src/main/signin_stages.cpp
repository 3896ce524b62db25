// The shell's points of entry into its sign-in layer (src/signin).

#include "main/signin_stages.hpp"

#include "shared-signin/src/error.hpp"
#include "signin/handoff.hpp"
#include "signin/modes.hpp"
#include "signin/switch.hpp"
#include "signin/watcher.hpp"

namespace kelto::signin_stages {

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
  if (mode == CommandLineMode::SigninState) signin::run_signin_state_mode();
  signin::run_signout_mode();
}

bool shared_signin_enabled() { return signin::shared_signin_enabled(); }

std::optional<std::string> start_signin_handoff(std::string_view start_address) {
  auto handoff = signin::start_signin_handoff(start_address);
  if (!handoff) return std::nullopt;
  return std::move(*handoff);
}

void signin_log(std::string_view message) { shared_signin::signin_log(message); }

void start_signin_watch(const platform::Window& main_window, std::string_view start_address) {
  signin::start_signin_watch(main_window, start_address);
}

}  // namespace kelto::signin_stages
