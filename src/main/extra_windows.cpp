#include "main/extra_windows.hpp"

#include <algorithm>
#include <string>

#include "main/commands.hpp"
#include "main/init_script.hpp"
#include "panel/panel.hpp"
#include "platform/page_call.hpp"

namespace kelto::extra_windows {

namespace {

bool is_label_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::string window_label(const std::optional<std::string>& requested) {
  std::string label;
  for (char c : requested.value_or(std::string(FALLBACK_LABEL))) {
    if (label.size() == MAX_LABEL) break;
    if (is_label_char(c)) label += c;
  }
  if (label.empty()) return std::string(FALLBACK_LABEL);
  return label;
}

platform::LogicalSize window_size(std::optional<double> width, std::optional<double> height) {
  return {std::clamp(width.value_or(DEFAULT_WIDTH), MIN_WIDTH, MAX_WIDTH),
          std::clamp(height.value_or(DEFAULT_HEIGHT), MIN_HEIGHT, MAX_HEIGHT)};
}

}  // namespace kelto::extra_windows

namespace kelto::commands {

void kelto_open_window(platform::PageCall call) {
  auto app = platform::arg_app_handle(call);
  if (!app) return platform::reject_with(call, app.error());
  auto address = platform::arg_string(call, "url");
  if (!address) return platform::reject_with(call, address.error());
  auto width = platform::arg_opt_f64(call, "width");
  if (!width) return platform::reject_with(call, width.error());
  auto height = platform::arg_opt_f64(call, "height");
  if (!height) return platform::reject_with(call, height.error());
  auto label_arg = platform::arg_opt_string(call, "label");
  if (!label_arg) return platform::reject_with(call, label_arg.error());
  auto title = platform::arg_opt_string(call, "title");
  if (!title) return platform::reject_with(call, title.error());

  // Only the panel's own host: a window of this shell can call its commands, so a page on any
  // other host must never get one.
  const panel::PanelAddress& panel = panel::builtin();
  auto target = panel.same_host_address(*address);
  if (!target) {
    call.reply.reject("kelto_open_window: " + std::string(panel::refusal_text(target.error())));
    return;
  }

  std::string label = extra_windows::window_label(*label_arg);
  if (auto open = app->get_window(label)) {
    // Failures of showing and focusing are never reported to the page.
    (void)open->show();
    (void)open->focus();
    call.reply.resolve_json(platform::reply_json_null);
    return;
  }

  platform::WindowConfig config;
  config.label = label;
  config.content = *target;
  config.title = title->value_or(std::string(extra_windows::DEFAULT_TITLE));
  config.inner_size = extra_windows::window_size(*width, *height);
  config.focused = true;
  config.init_scripts.push_back({extra_window_init_script(panel.url()->href()), true});
  auto built = app->build_window(std::move(config));
  if (!built) return platform::reject_with(call, built.error());
  (void)built->focus();  // the window is open either way
  call.reply.resolve_json(platform::reply_json_null);
}

}  // namespace kelto::commands
