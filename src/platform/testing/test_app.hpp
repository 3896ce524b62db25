#pragma once

// The in-memory platform backend: windows, web views, navigations, events and replies are
// recorded instead of shown, and the test's own thread plays the main thread. Everything goes
// through the same platform core as the WebKitGTK backend (policy, argument readers, dispatch,
// core command groups).
//
//   TestApp app(config);            // config.invoke_handler = the shell's dispatcher
//   ASSERT_TRUE(app.run_setup());
//   auto reply = app.invoke("main", remote_origin("https://host/app"), "kelto_app_ready");
//   app.run_until_idle();           // runs posted main-thread work until tasks are done
//   EXPECT_EQ(reply->error(), "ready: not the application's own page");

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "platform/backend.hpp"
#include "platform/page_call.hpp"

namespace kelto::platform::detail {
class Core;
}

namespace kelto::platform::testing {

// What came back for one page call. Thread-safe.
class RecordedReply {
 public:
  // How many times the transport was answered (exactly once for a sound call).
  int count() const;
  bool answered() const { return count() > 0; }
  // The first answer: the resolved value, parsed; or the rejection text.
  std::optional<nlohmann::json> value() const;
  std::optional<std::string> error() const;
  std::optional<ReplyOutcome> outcome() const;

  void record(const ReplyOutcome& outcome);

 private:
  mutable std::mutex mutex_;
  std::vector<ReplyOutcome> outcomes_;
};

// One event as a listening page got it from its event channel.
struct PageEvent {
  std::string event;
  nlohmann::ordered_json payload;
  std::uint64_t handler = 0;
  std::uint64_t channel = 0;  // of the document that got it
};

// One window with its web view as the backend saw it. Read and driven on the test's thread.
class TestWindow {
 public:
  // --- as built
  std::uint64_t id = 0;
  std::string label;
  WindowConfig config;

  // --- current state
  bool alive = true;
  std::string title;
  bool visible = false;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool focused = false;
  bool resizable = true;
  LogicalSize inner_size{800, 600};
  PhysicalPosition position;
  double scale_factor = 1.0;
  std::optional<url::Url> current_url;

  // --- what happened, in order
  // Window operations by name: "show", "hide", "focus", "close", "maximize", "unmaximize",
  // "fullscreen on", "fullscreen off", "decorations on", "decorations off", "center",
  // "inner_size WxH", "navigate", "load_content", "clear_browsing_data", "load_alternate_html".
  std::vector<std::string> operations;
  std::vector<url::Url> navigations;
  // What Window::load_content was given, for a window built with NoContent.
  std::vector<WindowContent> content_loads;
  std::vector<std::string> alternate_html;
  int clear_count = 0;
  // Failed navigations that no handler took: the engine would show its own error page.
  int engine_error_pages = 0;
  // Events that the window's listening pages received, in the order their polls were answered.
  // A page polls its channel as the page-side script does: from a listen call that succeeded
  // on, with the origin of that call, one poll at a time.
  std::vector<PageEvent> page_events;
  std::vector<NavigationFailedHandler> navigation_failed_handlers;

  // --- failure injection: an operation name (as above, without its argument: "inner_size",
  // "fullscreen", "decorations") that fails with the given text until erased; "url" makes the
  // web view's URL unreadable.
  std::map<std::string, std::string, std::less<>> failing;

  // --- driving, as the engine or the user would
  // A new document committed at `url`: the current URL changes and page listeners are gone.
  void commit_url(const url::Url& url);
  // A navigation ended unsuccessfully; true when a handler took it.
  bool fail_navigation(std::string uri, std::int32_t web_error_status);
  void set_focused(bool on);
  void close_by_user();

  // Counts an operation by its name.
  int count(std::string_view operation) const;

  // The core's window handle (meaningful while alive).
  Window handle() const;

  BackendHost* host = nullptr;
  std::shared_ptr<detail::Core> core;
};

// A remote origin parsed from `url_text`; abort when it does not parse or names no host (a
// test's own fault).
CallOrigin remote_origin(std::string_view url_text);
CallOrigin local_origin();

class TestApp {
 public:
  explicit TestApp(PlatformConfig config = {});
  ~TestApp();
  TestApp(const TestApp&) = delete;
  TestApp& operator=(const TestApp&) = delete;

  // Calls the prelude hook, then the setup hook, as a run does around opening its display.
  Result<void> run_setup();
  App app() const;

  // The latest window of a label (alive or closed), or nullptr.
  TestWindow* window(std::string_view label);
  const std::vector<std::shared_ptr<TestWindow>>& all_windows() const { return windows_; }

  // A page call from the web view of the window `window_label`, delivered on this thread like
  // the engine does; `origin` nothing is a call whose origin the engine left unusable. The web
  // view label defaults to the window label.
  std::shared_ptr<RecordedReply> invoke(std::string_view window_label,
                                        std::optional<CallOrigin> origin, std::string command,
                                        Payload args = nlohmann::json::object(),
                                        std::optional<std::string> webview_label = std::nullopt);

  // One poll of an event channel by a page of the window `window_label` (as a page would send
  // it by hand); its answer is recorded, not received as events.
  std::shared_ptr<RecordedReply> poll_events(std::string_view window_label,
                                             std::optional<CallOrigin> origin,
                                             std::uint64_t channel);

  // Runs posted main-thread work until nothing is posted and no task or blocking job is in
  // flight; false when `limit` passed first.
  bool run_until_idle(std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Runs posted main-thread work until `done` holds; false when `limit` passed first.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(30));

  // Set once the loop has ended (exit requested, or the last window closed).
  std::optional<int> exit_code() const;
  bool loop_ended() const { return ended_; }

  // What the backend reports of the screen.
  std::vector<MonitorInfo> monitors{MonitorInfo{"TEST-1", {1920, 1080}, {0, 0}, 1.0}};
  std::optional<PhysicalPosition> cursor{PhysicalPosition{10, 20}};

  // Calls that window creation refuses with this text, when set.
  std::optional<std::string> fail_window_creation;

 private:
  class Backend;
  void pump_once(std::chrono::steady_clock::time_point until);
  void end_loop_if_asked();
  // The page side of a listening document: polls until a poll is refused (superseded, or the
  // channel gone), recording what each answer brings.
  void keep_polling(const std::shared_ptr<TestWindow>& window, const CallOrigin& origin,
                    std::uint64_t channel);

  std::unique_ptr<Backend> backend_;
  std::shared_ptr<detail::Core> core_;
  std::vector<std::shared_ptr<TestWindow>> windows_;
  bool ended_ = false;

  std::mutex wake_mutex_;
  std::condition_variable wake_cv_;
  std::uint64_t wakes_ = 0;
  bool quit_asked_ = false;
};

}  // namespace kelto::platform::testing
