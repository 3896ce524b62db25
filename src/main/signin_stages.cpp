// Until the shell's sign-in layer is linked in, these stand in for it: shared sign-in counts as
// switched off, and the command-line modes say that they are not available.

#include "main/signin_stages.hpp"

#include <cstdio>
#include <cstdlib>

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

void run_command_line_mode(CommandLineMode /*mode*/) {
  std::fputs("shared sign-in: not available in this build\n", stderr);
  std::fflush(stderr);
  std::_Exit(2);
}

bool shared_signin_enabled() { return false; }

std::optional<std::string> start_signin_handoff(std::string_view /*start_address*/) {
  return std::nullopt;
}

void signin_log(std::string_view message) {
  std::string line = "[kelto-signin] ";
  line += message;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void start_signin_watch(const platform::Window& /*main_window*/,
                        std::string_view /*start_address*/) {}

}  // namespace kelto::signin_stages
