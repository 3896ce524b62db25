#pragma once

// The contract between the platform core and an engine backend (WebKitGTK, or the in-memory
// one of the tests). The shell's logic never uses this header.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/access.hpp"
#include "platform/app_info.hpp"
#include "platform/call_body.hpp"
#include "platform/error.hpp"
#include "platform/page_call.hpp"
#include "platform/reply.hpp"
#include "platform/web_view.hpp"
#include "platform/window.hpp"

namespace kelto::platform {

using WindowId = std::uint64_t;

// A window with its web view, owned by the core, used only on the main thread.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> focus() = 0;
  // Destroys the window; the backend then reports BackendHost::window_destroyed (possibly from
  // inside this call).
  virtual Result<void> close() = 0;
  virtual Result<void> maximize() = 0;
  virtual Result<void> unmaximize() = 0;
  virtual Result<void> set_fullscreen(bool on) = 0;
  virtual Result<void> set_decorations(bool on) = 0;
  virtual Result<void> set_inner_size(LogicalSize size) = 0;
  virtual Result<void> center() = 0;
  virtual WindowSnapshot snapshot() const = 0;

  virtual WebView& web_view() = 0;
  // Loads content as create_window does for a window's first content.
  virtual Result<void> load_content(const WindowContent& content) = 0;
};

// One page call as the backend's transport received it.
struct InvokeRequest {
  std::string command;
  Payload payload;
  // From the engine, never from page script; nothing when the engine named no usable origin.
  std::optional<CallOrigin> origin;
  std::string webview_label;
};

// A listening document's open request for its events. A document names one channel (its own
// random number) in its listen calls and in its polls; events go out only on the channel of the
// listener, in answer to a poll from the same window and the same engine-given origin that the
// listen call came from. Nothing is ever run in a page to deliver them.
struct EventPoll {
  std::uint64_t channel = 0;
  // From the engine, never from page script; nothing when the engine named no usable origin.
  std::optional<CallOrigin> origin;
  std::string webview_label;
};

// What the core offers a backend. Every call is made on the main thread.
class BackendHost {
 public:
  virtual ~BackendHost() = default;

  // Once, before the display opens, after the backend's last change to the process
  // environment: runs the prelude hook.
  virtual void before_display() = 0;
  // Once, inside the running loop, before anything else: runs the setup hook.
  virtual void loop_started() = 0;
  // After Backend::wake: runs the work posted to the main thread.
  virtual void drain_posted() = 0;
  // A page call of a window's page. `deliver` is called exactly once, on the main thread, with
  // the outcome; or dropped (on the main thread) when the window is destroyed or the loop ends.
  virtual void invoke(WindowId window, InvokeRequest request, ReplyCallback deliver) = 0;
  // An event poll of a window's page, judged like a call to listen. `deliver` is called once,
  // on the main thread, with the JSON array of the channel's next events
  // ([{"handler", "event", "payload"}, ...], in emission order) as soon as there is one, or
  // with a rejection; or dropped when the window is destroyed, its document replaced, or the
  // loop ends.
  virtual void poll_events(WindowId window, EventPoll poll, ReplyCallback deliver) = 0;
  virtual void window_event(WindowId window, WindowEvent::Kind kind) = 0;
  virtual void window_destroyed(WindowId window) = 0;
  // A new top-level document started in the window's web view: its page listeners are gone.
  virtual void document_started(WindowId window) = 0;
};

// An engine backend.
class Backend {
 public:
  virtual ~Backend() = default;

  // Runs the event loop on the calling thread until quit(); calls host.before_display() once
  // before it opens its display, and host.loop_started() once inside the loop. Fails when the loop
  // cannot run (no display, engine not available).
  virtual Result<void> run(BackendHost& host) = 0;
  // Ends the loop (main thread).
  virtual void quit() = 0;
  // Asks the loop to call host.drain_posted() on the main thread soon. Any thread.
  virtual void wake() = 0;

  // Creates a window with its web view, showing it as `config` says and starting to load its
  // content. `config.icon` is always set (the core fills in the default icon).
  virtual Result<std::unique_ptr<NativeWindow>> create_window(WindowId id,
                                                              const WindowConfig& config,
                                                              const AppInfo& info) = 0;

  virtual std::vector<MonitorInfo> monitors() const = 0;
  virtual std::optional<MonitorInfo> primary_monitor() const = 0;
  virtual std::optional<PhysicalPosition> cursor_position() const = 0;
};

}  // namespace kelto::platform
