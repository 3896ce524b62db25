#include "platform/testing/test_app.hpp"

#include <algorithm>
#include <cmath>
#include <ranges>

#include "platform/concat.hpp"
#include "platform/core.hpp"

namespace kelto::platform::testing {

// ---------------------------------------------------------------- RecordedReply

int RecordedReply::count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(outcomes_.size());
}

std::optional<ReplyOutcome> RecordedReply::outcome() const {
  std::lock_guard lock(mutex_);
  if (outcomes_.empty()) return std::nullopt;
  return outcomes_.front();
}

std::optional<nlohmann::json> RecordedReply::value() const {
  auto first = outcome();
  if (!first || !first->resolved) return std::nullopt;
  return nlohmann::json::parse(first->body);
}

std::optional<std::string> RecordedReply::error() const {
  auto first = outcome();
  if (!first || first->resolved) return std::nullopt;
  return first->body;
}

void RecordedReply::record(const ReplyOutcome& outcome) {
  std::lock_guard lock(mutex_);
  outcomes_.push_back(outcome);
}

// ---------------------------------------------------------------- TestWindow

namespace {

// The address a web view shows for content, as the engine would report it.
std::optional<url::Url> content_url(const WindowContent& content) {
  if (const auto* remote = std::get_if<url::Url>(&content)) return *remote;
  if (const auto* asset = std::get_if<AssetPath>(&content)) {
    return url::parse("kelto://localhost/" + asset->path);
  }
  return std::nullopt;
}

// The native side of one test window: every call is recorded into its TestWindow.
class NativeTestWindow final : public NativeWindow, public WebView {
 public:
  explicit NativeTestWindow(std::shared_ptr<TestWindow> window) : w_(std::move(window)) {}

  Result<void> show() override {
    return step("show", [&] { w_->visible = true; });
  }
  Result<void> hide() override {
    return step("hide", [&] { w_->visible = false; });
  }
  Result<void> focus() override {
    return step("focus", [&] {
      if (!w_->focused) w_->set_focused(true);
    });
  }
  Result<void> close() override {
    return step("close", [&] {
      w_->alive = false;
      w_->host->window_destroyed(w_->id);
    });
  }
  Result<void> maximize() override {
    return step("maximize", [&] { w_->maximized = true; });
  }
  Result<void> unmaximize() override {
    return step("unmaximize", [&] { w_->maximized = false; });
  }
  Result<void> set_fullscreen(bool on) override {
    return step("fullscreen", on ? "fullscreen on" : "fullscreen off",
                [&] { w_->fullscreen = on; });
  }
  Result<void> set_decorations(bool on) override {
    return step("decorations", on ? "decorations on" : "decorations off",
                [&] { w_->decorated = on; });
  }
  Result<void> set_inner_size(LogicalSize size) override {
    std::string name =
        detail::concat({"inner_size ", number(size.width), "x", number(size.height)});
    return step("inner_size", name, [&] { w_->inner_size = size; });
  }
  Result<void> center() override {
    return step("center", [] {});
  }

  WindowSnapshot snapshot() const override {
    WindowSnapshot s;
    s.title = w_->title;
    auto physical = [&](double v) {
      return static_cast<std::uint32_t>(std::lround(v * w_->scale_factor));
    };
    s.inner_size = {physical(w_->inner_size.width), physical(w_->inner_size.height)};
    s.outer_size = s.inner_size;
    if (w_->decorated) s.outer_size.height += static_cast<std::uint32_t>(physical(30));
    s.inner_position = w_->position;
    s.outer_position = w_->position;
    s.scale_factor = w_->scale_factor;
    s.maximized = w_->maximized;
    s.minimized = w_->minimized;
    s.fullscreen = w_->fullscreen;
    s.decorated = w_->decorated;
    s.focused = w_->focused;
    s.visible = w_->visible;
    s.resizable = w_->resizable;
    s.theme = "light";
    s.monitor = MonitorInfo{"TEST-1", {1920, 1080}, {0, 0}, w_->scale_factor};
    s.webview_size = s.inner_size;
    return s;
  }

  WebView& web_view() override { return *this; }

  // --- WebView
  std::string_view label() const override { return w_->label; }

  Result<url::Url> url() const override {
    if (auto found = w_->failing.find("url"); found != w_->failing.end()) {
      return fail(found->second);
    }
    const auto& current = w_->current_url;
    if (!current) return fail("the web view has no document");
    return *current;
  }

  Result<void> navigate(const url::Url& target) override {
    return step("navigate", [&] { w_->navigations.push_back(target); });
  }

  Result<void> load_content(const WindowContent& content) override {
    return step("load_content", [&] {
      w_->content_loads.push_back(content);
      if (auto loaded = content_url(content)) w_->current_url = std::move(loaded);
    });
  }

  Result<void> clear_browsing_data() override {
    return step("clear_browsing_data", [&] { ++w_->clear_count; });
  }

  Result<void> load_alternate_html(std::string html) override {
    return step("load_alternate_html", [&] { w_->alternate_html.push_back(std::move(html)); });
  }

  void add_navigation_failed_handler(NavigationFailedHandler handler) override {
    w_->navigation_failed_handlers.push_back(std::move(handler));
  }

 private:
  static std::string number(double v) {
    std::string text = std::to_string(v);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
  }

  template <class F>
  Result<void> step(std::string_view key, F&& effect) {
    return step(key, key, std::forward<F>(effect));
  }

  template <class F>
  Result<void> step(std::string_view key, std::string_view name, F&& effect) {
    if (auto found = w_->failing.find(key); found != w_->failing.end()) return fail(found->second);
    w_->operations.emplace_back(name);
    effect();
    return {};
  }

  std::shared_ptr<TestWindow> w_;
};

}  // namespace

void TestWindow::commit_url(const url::Url& url) {
  current_url = url;
  if (alive) host->document_started(id);
}

bool TestWindow::fail_navigation(std::string uri, std::int32_t web_error_status) {
  NavigationFailure failure{std::move(uri), web_error_status};
  // A copy: a handler may add handlers of its own.
  auto handlers = navigation_failed_handlers;
  for (const auto& handler : handlers) {
    if (handler(failure)) return true;
  }
  ++engine_error_pages;
  return false;
}

void TestWindow::set_focused(bool on) {
  focused = on;
  if (alive) host->window_event(id, on ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused);
}

void TestWindow::close_by_user() {
  if (!alive) return;
  alive = false;
  operations.emplace_back("closed by user");
  host->window_destroyed(id);
}

int TestWindow::count(std::string_view operation) const {
  return static_cast<int>(std::ranges::count(operations, operation));
}

Window TestWindow::handle() const {
  if (auto found = core->window_by_id(id)) return *found;
  fatal(detail::concat({"test window `", label, "` is closed"}));
}

// ---------------------------------------------------------------- origins

CallOrigin remote_origin(std::string_view url_text) {
  auto parsed = url::parse(url_text);
  if (!parsed) fatal(detail::concat({"remote_origin: not a URL: ", url_text}));
  auto origin = CallOrigin::remote(std::move(*parsed));
  if (!origin) fatal(detail::concat({"remote_origin: no host: ", url_text}));
  return std::move(*origin);
}

CallOrigin local_origin() { return CallOrigin::local(); }

// ---------------------------------------------------------------- TestApp

class TestApp::Backend final : public platform::Backend {
 public:
  explicit Backend(TestApp& owner) : owner_(owner) {}

  Result<void> run(BackendHost& /*host*/) override { return fail("the test backend has no loop"); }

  void quit() override { owner_.quit_asked_ = true; }

  void wake() override {
    {
      std::lock_guard lock(owner_.wake_mutex_);
      ++owner_.wakes_;
    }
    owner_.wake_cv_.notify_all();
  }

  Result<std::unique_ptr<NativeWindow>> create_window(WindowId id, const WindowConfig& config,
                                                      const AppInfo& /*info*/) override {
    if (owner_.fail_window_creation) return fail(*owner_.fail_window_creation);
    auto window = std::make_shared<TestWindow>();
    window->id = id;
    window->label = config.label;
    window->config = config;
    window->title = config.title;
    window->visible = config.visible;
    window->decorated = config.decorations;
    window->resizable = config.resizable;
    if (config.inner_size) window->inner_size = *config.inner_size;
    window->maximized = config.maximized;
    window->focused = config.focused && config.visible;
    window->current_url = content_url(config.content);
    window->host = owner_.core_.get();
    window->core = owner_.core_;
    owner_.windows_.push_back(window);
    return std::unique_ptr<NativeWindow>(std::make_unique<NativeTestWindow>(window));
  }

  std::vector<MonitorInfo> monitors() const override { return owner_.monitors; }
  std::optional<MonitorInfo> primary_monitor() const override {
    if (owner_.monitors.empty()) return std::nullopt;
    return owner_.monitors.front();
  }
  std::optional<PhysicalPosition> cursor_position() const override { return owner_.cursor; }

 private:
  TestApp& owner_;
};

TestApp::TestApp(PlatformConfig config)
    : backend_(std::make_unique<Backend>(*this)),
      core_(std::make_shared<detail::Core>(std::move(config), *backend_)) {
  core_->begin();
}

TestApp::~TestApp() {
  if (!ended_) {
    ended_ = true;
    core_->finish();
  }
  // Windows keep the core alive through their handles; the cycle ends here.
  for (auto& window : windows_) window->core.reset();
}

Result<void> TestApp::run_setup() {
  core_->before_display();
  core_->loop_started();
  if (auto failure = core_->setup_failure()) return std::unexpected(*failure);
  return {};
}

App TestApp::app() const { return core_->app(); }

TestWindow* TestApp::window(std::string_view label) {
  for (const auto& window : std::views::reverse(windows_)) {
    if (window->label == label) return window.get();
  }
  return nullptr;
}

std::shared_ptr<RecordedReply> TestApp::invoke(std::string_view window_label,
                                               std::optional<CallOrigin> origin,
                                               std::string command, Payload args,
                                               std::optional<std::string> webview_label) {
  auto reply = std::make_shared<RecordedReply>();
  TestWindow* window = this->window(window_label);
  WindowId id = (window != nullptr && window->alive) ? window->id : 0;
  // A listening page starts polling its channel once its listen call has succeeded.
  std::optional<std::uint64_t> listen_channel;
  if (const auto* json_args = std::get_if<nlohmann::json>(&args);
      json_args != nullptr &&
      (command == "plugin:event|listen" || command == "plugin:app|register_listener")) {
    const nlohmann::json* channel = json_get(*json_args, "channel");
    listen_channel = channel != nullptr && channel->is_number_unsigned()
                         ? channel->get<std::uint64_t>()
                         : std::uint64_t(0);
  }
  const std::optional<CallOrigin> caller = origin;
  InvokeRequest request{std::move(command), std::move(args), std::move(origin),
                        std::move(webview_label).value_or(std::string(window_label))};
  core_->invoke(id, std::move(request), [reply](const ReplyOutcome& o) { reply->record(o); });
  end_loop_if_asked();
  if (listen_channel && caller && reply->value() && !ended_) {
    for (const auto& owner : windows_) {
      if (owner.get() == window) keep_polling(owner, *caller, *listen_channel);
    }
  }
  return reply;
}

std::shared_ptr<RecordedReply> TestApp::poll_events(std::string_view window_label,
                                                    std::optional<CallOrigin> origin,
                                                    std::uint64_t channel) {
  auto reply = std::make_shared<RecordedReply>();
  TestWindow* window = this->window(window_label);
  WindowId id = (window != nullptr && window->alive) ? window->id : 0;
  core_->poll_events(id, EventPoll{channel, std::move(origin), std::string(window_label)},
                     [reply](const ReplyOutcome& o) { reply->record(o); });
  return reply;
}

void TestApp::keep_polling(const std::shared_ptr<TestWindow>& window, const CallOrigin& origin,
                           std::uint64_t channel) {
  std::weak_ptr<TestWindow> weak = window;
  // A later poll of the same channel supersedes this one, which then ends: no bookkeeping of
  // which channels are polled is needed.
  core_->poll_events(window->id, EventPoll{channel, origin, window->label},
                     [this, weak, origin, channel](const ReplyOutcome& outcome) {
                       auto owner = weak.lock();
                       if (!owner || !outcome.resolved) return;
                       for (const auto& entry : nlohmann::ordered_json::parse(outcome.body)) {
                         owner->page_events.push_back(
                             PageEvent{entry.at("event").get<std::string>(), entry.at("payload"),
                                       entry.at("handler").get<std::uint64_t>(), channel});
                       }
                       keep_polling(owner, origin, channel);
                     });
}

void TestApp::end_loop_if_asked() {
  if (quit_asked_ && !ended_) {
    ended_ = true;
    core_->finish();
  }
}

void TestApp::pump_once(std::chrono::steady_clock::time_point until) {
  std::uint64_t seen = 0;
  {
    std::lock_guard lock(wake_mutex_);
    seen = wakes_;
  }
  core_->drain_posted();
  end_loop_if_asked();
  if (ended_ || core_->idle()) return;
  std::unique_lock lock(wake_mutex_);
  // Bounded slices: a wake between the drain and the wait is seen through the counter.
  auto slice = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
  wake_cv_.wait_until(lock, slice, [&] { return wakes_ != seen; });
}

bool TestApp::run_until_idle(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pump_once(until);
    if (ended_) return true;
    if (core_->idle()) {
      // One more drain: a task may have posted just before it ended.
      core_->drain_posted();
      end_loop_if_asked();
      if (ended_ || core_->idle()) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
  }
}

bool TestApp::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (ended_) return done();
    if (std::chrono::steady_clock::now() >= until) return done();
    pump_once(until);
  }
}

std::optional<int> TestApp::exit_code() const {
  if (!ended_) return std::nullopt;
  return core_->exit_code();
}

}  // namespace kelto::platform::testing
