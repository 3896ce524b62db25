#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/app_info.hpp"
#include "platform/error.hpp"
#include "platform/event.hpp"
#include "platform/web_view.hpp"
#include "url/url.hpp"

namespace kelto::platform {

namespace detail {
class Core;
}

class App;

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

// A local asset by its path in the asset table, e.g. "index.html".
struct AssetPath {
  std::string path;
};

// Nothing yet: the web view stays empty until Window::load_content gives it its first page, for
// a window that is shown before its first address is known. Its engine starts all the same, so
// that the page loads as soon as the address comes.
struct NoContent {};

// What a new window's web view loads first.
using WindowContent = std::variant<url::Url, AssetPath, NoContent>;

struct InitScript {
  std::string source;
  // Top frame only; every script runs at document start, before the page's own scripts.
  bool main_frame_only = true;
};

// A window and its one web view, as the builder takes them. Fields not set keep the defaults:
// resizable, framed, visible, focused, not maximised, no minimum size, no fixed position.
struct WindowConfig {
  std::string label;
  WindowContent content = AssetPath{"index.html"};
  std::string title;
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalSize> min_inner_size;
  bool maximized = false;
  bool visible = true;
  bool focused = true;
  bool decorations = true;
  bool resizable = true;
  std::vector<InitScript> init_scripts;
  // Absent: the application's default window icon.
  std::optional<Icon> icon;
};

// Window labels: non-empty, ASCII letters, digits, '-', '/', ':' and '_' only.
bool is_valid_window_label(std::string_view label);

struct MonitorInfo {
  std::optional<std::string> name;
  PhysicalSize size;
  PhysicalPosition position;
  double scale_factor = 1.0;
};

// What the query commands read of a window, taken on the main thread.
struct WindowSnapshot {
  std::string title;
  PhysicalSize inner_size;
  PhysicalSize outer_size;
  PhysicalPosition inner_position;
  PhysicalPosition outer_position;
  double scale_factor = 1.0;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool focused = false;
  bool visible = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool always_on_top = false;
  bool enabled = true;
  // "light" or "dark" when known.
  std::optional<std::string> theme;
  std::optional<MonitorInfo> monitor;
  PhysicalPosition webview_position;
  PhysicalSize webview_size;
};

struct WindowEvent {
  enum class Kind { Focused, Unfocused, Destroyed };
  Kind kind;
};

// Called on the main thread for every event of the window it was registered on.
using WindowEventHandler = std::function<void(const WindowEvent&)>;

using WebViewRoutine = std::function<void(WebView&)>;

// A handle of one window, cheap to copy and usable from any thread. Every operation runs on
// the main thread: at once when called there, otherwise posted to it while the caller waits
// for its result. A handle outlives its window: operations then fail with an error.
class Window {
 public:
  const std::string& label() const { return label_; }
  std::uint64_t id() const { return id_; }
  App app() const;

  // True while the window exists (it may close right after the answer).
  bool is_alive() const;

  Result<void> show() const;
  Result<void> hide() const;
  Result<void> focus() const;
  Result<void> close() const;
  Result<void> maximize() const;
  Result<void> unmaximize() const;
  Result<void> set_fullscreen(bool on) const;
  Result<void> set_decorations(bool on) const;
  // In logical units (scaled by the monitor's scale factor).
  Result<void> set_inner_size(LogicalSize size) const;
  // Centres the window on its monitor.
  Result<void> center() const;
  Result<WindowSnapshot> snapshot() const;

  // The web view's current URL, navigation and clearing.
  Result<url::Url> url() const;
  Result<void> navigate(const url::Url& target) const;
  // Loads `content` as a new window's first content would be: a remote address, or a local
  // asset under the shell's own scheme. NoContent does nothing.
  Result<void> load_content(const WindowContent& content) const;
  Result<void> clear_browsing_data() const;

  // Runs `routine` with the window's web view on the main thread: at once when called there,
  // else posted WITHOUT waiting for it. Fails only when the window or the loop is gone.
  Result<void> with_web_view(WebViewRoutine routine) const;

  // Registers a listener of this window's events (focus gained and lost, destroyed).
  Result<ListenerId> on_event(WindowEventHandler handler) const;
  void remove_event_listener(ListenerId id) const;

  friend bool operator==(const Window& a, const Window& b) { return a.id_ == b.id_; }

 private:
  friend class detail::Core;
  Window(std::shared_ptr<detail::Core> core, std::uint64_t id, std::string label)
      : core_(std::move(core)), id_(id), label_(std::move(label)) {}

  std::shared_ptr<detail::Core> core_;
  std::uint64_t id_;
  std::string label_;
};

}  // namespace kelto::platform
