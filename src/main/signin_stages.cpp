// The shell's points of entry into its sign-in layer (src/signin).

#include "main/signin_stages.hpp"

#include <malloc.h>

#include "shared-signin/src/error.hpp"
#include "signin/handoff.hpp"
#include "signin/modes.hpp"
#include "signin/services.hpp"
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

bool shared_signin_enabled(const platform::App& app) { return signin::services_of(app).enabled(); }

void start_signin_handoff(const platform::App& app, std::string start_address, HandoffDone done) {
  (void)app.runtime().blocking_spawn(
      [app, start = std::move(start_address), done = std::move(done)]() mutable {
        auto handoff = signin::start_signin_handoff(signin::services_of(app), start);
        // The TLS stack's certificate parsing leaves several MiB free in this pool thread's
        // malloc arena, which nothing on this thread would reuse: it goes back to the system.
        ::malloc_trim(0);
        std::optional<std::string> address;
        if (handoff) address = std::move(*handoff);
        // A loop that has ended has no window left to give the address to.
        (void)app.post([done = std::move(done), address = std::move(address)]() mutable {
          done(std::move(address));
        });
      });
}

void signin_log(std::string_view message) { shared_signin::signin_log(message); }

void start_signin_watch(const platform::Window& main_window, std::string_view start_address) {
  signin::start_signin_watch(main_window, start_address);
}

}  // namespace kelto::signin_stages
