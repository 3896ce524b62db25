// The commands of readiness, the gate and a new instance.

#include "main/shell_commands.hpp"

#include <kelto/build_config.hpp>

#include "main/commands.hpp"
#include "main/own_page.hpp"
#include "main/start_address.hpp"
#include "url/url.hpp"

namespace kelto {

void open_app_instance(platform::PageCall call, const ExecutableLookup& executable) {
  auto address = platform::arg_string(call, "url");
  if (!address) return platform::reject_with(call, address.error());
  const auto panel = url::parse(build::BUILTIN_PANEL_URL);
  if (!panel) {
    call.reply.reject("kelto_open_app_window: no panel address");
    return;
  }
  const auto target = url::parse(*address);
  if (!target) {
    call.reply.reject("bad address");
    return;
  }
  if (!is_https_on_panel_host(*target, *panel)) {
    call.reply.reject("foreign host refused");
    return;
  }
  const auto program = executable();
  if (!program) {
    call.reply.reject(program.error().message);
    return;
  }
  // The address goes over as one argument vector entry, never through a shell.
  platform::os::Command command(program->string());
  command.arg(target->href());
  if (auto started = platform::os::process_spawn(command); !started) {
    call.reply.reject(started.error().message);
    return;
  }
  call.reply.resolve_json(platform::reply_json_null);
}

namespace commands {

void kelto_app_ready(platform::PageCall call) {
  auto window = platform::arg_webview_window(call);
  if (!window) return platform::reject_with(call, window.error());
  if (!is_own_main_page(*window, call.origin)) {
    call.reply.reject("ready: not the application's own page");
    return;
  }
  call.reply.resolve_json(platform::reply_json_null);
}

void kelto_gate_open(platform::PageCall call) {
  auto window = platform::arg_webview_window(call);
  if (!window) return platform::reject_with(call, window.error());
  if (!is_own_main_page(*window, call.origin)) {
    call.reply.reject("gate: not the application's own page");
    return;
  }
  if (auto shown = window->show(); !shown) return platform::reject_with(call, shown.error());
  call.reply.resolve_json(platform::reply_json_null);
}

void kelto_open_app_window(platform::PageCall call) {
  open_app_instance(std::move(call), [] { return platform::os::current_exe(); });
}

}  // namespace commands
}  // namespace kelto
