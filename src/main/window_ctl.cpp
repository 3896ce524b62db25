#include "main/window_ctl.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "main/commands.hpp"
#include "platform/page_call.hpp"

namespace kelto::window_ctl {

namespace {

constexpr std::pair<std::string_view, WindowOp> k_ops[] = {
    {"size", WindowOp::Size},
    {"close", WindowOp::Close},
    {"front", WindowOp::Front},
    {"framed", WindowOp::Framed},
    {"frameless", WindowOp::Frameless},
    {"maximize", WindowOp::Maximize},
    {"fullscreen", WindowOp::Fullscreen},
};

double bounded(std::optional<double> value, double fallback, double low, double high) {
  return std::clamp(value.value_or(fallback), low, high);
}

}  // namespace

std::optional<WindowOp> parse_window_op(std::string_view word) {
  for (const auto& [name, op] : k_ops) {
    if (name == word) return op;
  }
  return std::nullopt;
}

platform::LogicalSize requested_size(std::optional<double> width, std::optional<double> height) {
  return {bounded(width, DEFAULT_WIDTH, MIN_WIDTH, MAX_WIDTH),
          bounded(height, DEFAULT_HEIGHT, MIN_HEIGHT, MAX_HEIGHT)};
}

platform::Result<void> apply_window_op(const platform::Window& window, WindowOp op,
                                       platform::LogicalSize size) {
  switch (op) {
    case WindowOp::Size:
      // Leaving full screen, restoring and centring are best effort; only the size is reported.
      (void)window.set_fullscreen(false);
      (void)window.unmaximize();
      if (auto sized = window.set_inner_size(size); !sized) return sized;
      (void)window.center();
      return {};
    case WindowOp::Close:
      return window.close();
    case WindowOp::Front:
      // A window that cannot be shown may still take the focus, whose failure is reported.
      (void)window.show();
      return window.focus();
    case WindowOp::Framed:
      return window.set_decorations(true);
    case WindowOp::Frameless:
      return window.set_decorations(false);
    case WindowOp::Maximize:
      return window.maximize();
    case WindowOp::Fullscreen:
      return window.set_fullscreen(true);
  }
  return {};
}

}  // namespace kelto::window_ctl

namespace kelto::commands {

void kelto_window_ctl(platform::PageCall call) {
  auto window = platform::arg_webview_window(call);
  if (!window) return platform::reject_with(call, window.error());
  auto op_word = platform::arg_string(call, "op");
  if (!op_word) return platform::reject_with(call, op_word.error());
  auto width = platform::arg_opt_f64(call, "width");
  if (!width) return platform::reject_with(call, width.error());
  auto height = platform::arg_opt_f64(call, "height");
  if (!height) return platform::reject_with(call, height.error());

  auto op = window_ctl::parse_window_op(*op_word);
  if (!op) {
    call.reply.reject("kelto_window_ctl: unknown op");
    return;
  }
  auto done =
      window_ctl::apply_window_op(*window, *op, window_ctl::requested_size(*width, *height));
  if (!done) return platform::reject_with(call, done.error());
  call.reply.resolve_json(platform::reply_json_null);
}

}  // namespace kelto::commands
