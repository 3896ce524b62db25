// The commands of readiness, the gate and a new instance.

#include "main/shell_commands.hpp"

#include <string>

#include "main/commands.hpp"
#include "panel/panel.hpp"

namespace kelto {

// Every path ends in one reply: each failed step rejects and returns, and only a successful spawn
// resolves, with null. The address is checked before the program is looked up, so a refused
// address starts nothing.
void open_app_instance(platform::PageCall call, const ExecutableLookup& executable) {
  auto address = platform::arg_string(call, "url");
  if (!address) return platform::reject_with(call, address.error());
  const auto target = panel::builtin().same_host_address(*address);
  if (!target) {
    // Only the missing panel address names the command.
    const std::string_view text = panel::refusal_text(target.error());
    call.reply.reject(target.error() == panel::Refusal::NoPanel
                          ? "kelto_open_app_window: " + std::string(text)
                          : std::string(text));
    return;
  }
  const auto program = executable();
  if (!program) {
    call.reply.reject(program.error().message);
    return;
  }
  // The address goes over as one argument vector entry, never through a shell.
  platform::os::Command command(program->string());
  // Passes the checked target's own form of the address, not the text the page sent.
  command.arg(target->href());
  if (auto started = platform::os::process_spawn(command); !started) {
    call.reply.reject(started.error().message);
    return;
  }
  call.reply.resolve_json(platform::reply_json_null);
}

namespace commands {

// Changes nothing in the window: the page gets null when it passes the own-page check, else a
// rejection.
void kelto_app_ready(platform::PageCall call) {
  auto window = platform::arg_webview_window(call);
  if (!window) return platform::reject_with(call, window.error());
  if (!panel::is_own_main_page(*window, call.origin)) {
    call.reply.reject("ready: not the application's own page");
    return;
  }
  call.reply.resolve_json(platform::reply_json_null);
}

// Shows the calling window, but only after the own-page check, so a refused page cannot bring it
// up.
void kelto_gate_open(platform::PageCall call) {
  auto window = platform::arg_webview_window(call);
  if (!window) return platform::reject_with(call, window.error());
  if (!panel::is_own_main_page(*window, call.origin)) {
    call.reply.reject("gate: not the application's own page");
    return;
  }
  // A failed show rejects with its own error, so null tells the page that the show call succeeded.
  if (auto shown = window->show(); !shown) return platform::reject_with(call, shown.error());
  call.reply.resolve_json(platform::reply_json_null);
}

// The lookup is passed as a function, so it runs only once the address has been accepted.
void kelto_open_app_window(platform::PageCall call) {
  open_app_instance(std::move(call), [] { return platform::os::current_exe(); });
}

}  // namespace commands
}  // namespace kelto
