/*
 * Forwards each call on a window handle to the shared core together with the window's id, so the
 * handle itself holds no native window. For window operations the core's window_op takes a small
 * routine, gives it the NativeWindow and hands back the routine's Result or its own error.
 * Routines that capture the caller's arguments or locals by reference rely on window_op not
 * returning before they have finished.
 */
#include "platform/window.hpp"

#include "platform/app.hpp"
#include "platform/core.hpp"

namespace kelto::platform {

// Labels and event names share one rule, so changing that rule changes which labels are accepted.
bool is_valid_window_label(std::string_view label) { return is_valid_event_name(label); }

App Window::app() const { return core_->app(); }

bool Window::is_alive() const { return core_->window_alive(id_); }

Result<void> Window::show() const {
  return core_->window_op(id_, [](NativeWindow& w) { return w.show(); });
}
Result<void> Window::hide() const {
  return core_->window_op(id_, [](NativeWindow& w) { return w.hide(); });
}
Result<void> Window::focus() const {
  return core_->window_op(id_, [](NativeWindow& w) { return w.focus(); });
}
Result<void> Window::close() const {
  return core_->window_op(id_, [](NativeWindow& w) { return w.close(); });
}
Result<void> Window::maximize() const {
  return core_->window_op(id_, [](NativeWindow& w) { return w.maximize(); });
}
Result<void> Window::unmaximize() const {
  return core_->window_op(id_, [](NativeWindow& w) { return w.unmaximize(); });
}
Result<void> Window::set_fullscreen(bool on) const {
  return core_->window_op(id_, [on](NativeWindow& w) { return w.set_fullscreen(on); });
}
Result<void> Window::set_decorations(bool on) const {
  return core_->window_op(id_, [on](NativeWindow& w) { return w.set_decorations(on); });
}
Result<void> Window::set_inner_size(LogicalSize size) const {
  return core_->window_op(id_, [size](NativeWindow& w) { return w.set_inner_size(size); });
}
Result<void> Window::center() const {
  return core_->window_op(id_, [](NativeWindow& w) { return w.center(); });
}

Result<WindowSnapshot> Window::snapshot() const {
  WindowSnapshot taken;
  // On failure the routine may never have run, so the default-made `taken` is dropped and the
  // error returned instead.
  auto done = core_->window_op(id_, [&taken](NativeWindow& w) -> Result<void> {
    taken = w.snapshot();
    return {};
  });
  if (!done) return std::unexpected(done.error());
  return taken;
}

Result<url::Url> Window::url() const {
  std::optional<url::Url> current;
  auto done = core_->window_op(id_, [&current](NativeWindow& w) -> Result<void> {
    auto got = w.web_view().url();
    // An unreadable URL leaves through window_op's result, on the same path as a failure of
    // window_op itself.
    if (!got) return std::unexpected(got.error());
    current = std::move(*got);
    return {};
  });
  if (!done) return std::unexpected(done.error());
  // Success means the routine reached its last line and set `current`, so an empty value here
  // breaks window_op's contract.
  if (!current) fatal("Window::url: the web view answered without a URL");
  return std::move(*current);
}

Result<void> Window::navigate(const url::Url& target) const {
  return core_->window_op(id_,
                          [&target](NativeWindow& w) { return w.web_view().navigate(target); });
}

Result<void> Window::load_content(const WindowContent& content) const {
  return core_->window_op(id_, [&content](NativeWindow& w) { return w.load_content(content); });
}

Result<void> Window::clear_browsing_data() const {
  return core_->window_op(id_, [](NativeWindow& w) { return w.web_view().clear_browsing_data(); });
}

Result<void> Window::with_web_view(WebViewRoutine routine) const {
  // Moved rather than referenced, since the routine may run after this call has returned; whatever
  // it captures must last that long.
  return core_->with_web_view(id_, std::move(routine));
}

Result<ListenerId> Window::on_event(WindowEventHandler handler) const {
  return core_->add_window_listener(id_, std::move(handler));
}

void Window::remove_event_listener(ListenerId id) const { core_->remove_window_listener(id_, id); }

}  // namespace kelto::platform
