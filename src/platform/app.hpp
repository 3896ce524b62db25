#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/access.hpp"
#include "platform/app_info.hpp"
#include "platform/error.hpp"
#include "platform/event.hpp"
#include "platform/runtime.hpp"
#include "platform/window.hpp"

namespace kelto::platform {

namespace detail {
class Core;
}

class App;
class Backend;
struct PageCall;

// Called once on the main thread before the backend opens its display, for work that needs no
// window and may run beside the display's start: it may start runtime work and post to the main
// thread (what it posts runs once the loop has started, after the setup hook). No window can be
// built yet, and the process environment is not changed from here on until the setup hook.
using PreludeHook = std::function<void(App&)>;

// Called once on the main thread after the event loop has started and before any window
// exists; a failure ends the run with that failure.
using SetupHook = std::function<Result<void>(App&)>;

// The shell's invoke handler: true when it handled the call (its reply is or will be answered),
// false when it does not know the name (the platform then rejects with "Command {} not found").
using InvokeHandler = std::function<bool(PageCall)>;

struct PlatformConfig {
  AppInfo info;
  // Absent: the StandInAccessPolicy.
  std::shared_ptr<const AccessPolicy> policy;
  InvokeHandler invoke_handler;
  PreludeHook prelude;
  SetupHook setup;
};

// The application handle (`arg_app_handle`, `app_handle_clone`): cheap to copy, usable from any
// thread, valid for the whole process (requests fail once the event loop is gone).
class App {
 public:
  const AppInfo& info() const;

  // Builds a window with one web view (`webview_window_build`); runs on the main thread
  // (posted and waited for from other threads). Fails on an invalid or taken label.
  Result<Window> build_window(WindowConfig config) const;
  // The open window of a label.
  std::optional<Window> get_window(std::string_view label) const;
  std::vector<Window> windows() const;

  // The state store: one value per type, the first one kept (`state_manage`). True when
  // `value` was stored, false when a value of the type was there already. The value lives
  // until the process ends and is shared by all threads.
  template <class T>
  bool manage(T value) const {
    auto stored = std::make_shared<T>(std::move(value));
    return manage_erased(typeid(T), std::shared_ptr<void>(stored, stored.get()));
  }
  // The managed value of a type (`state_get`).
  template <class T>
  Result<T*> state() const {
    void* found = state_erased(typeid(T));
    if (found == nullptr) return fail(state_missing_text(typeid(T)));
    return static_cast<T*>(found);
  }

  // Events: checked by the name rule, delivered to the page listeners of every web view (in
  // their pages, on the main thread), then to the native listeners (on the calling thread).
  // The payload's members reach the page in the order they were inserted.
  Result<void> emit(std::string_view event, const nlohmann::ordered_json& payload) const;
  Result<void> emit_to(const EventTarget& target, std::string_view event,
                       const nlohmann::ordered_json& payload) const;
  // Native listeners: `handler` runs on the emitting thread, outside the platform's locks.
  Result<ListenerId> listen(std::string_view event, EventHandler handler) const;
  void unlisten(ListenerId id) const;

  // Asks the event loop to end; the run then returns `code` (`event_loop_send`). Fails when
  // the loop is gone.
  Result<void> request_exit(int code) const;
  // For when the loop is gone and the process is about to end: refuses new posts and new
  // runtime work.
  void cleanup_before_exit() const;

  // The async runtime, created on first use (`async_runtime_get`).
  Runtime& runtime() const;

  bool on_main_thread() const;
  // Runs `routine` on the main thread: at once when already there, else posted without
  // waiting. Fails when the loop is gone.
  Result<void> post(std::function<void()> routine) const;
  // Runs `routine` (returning a Result) on the main thread and hands back its result: at once
  // when already there, else posted while the caller waits. Fails when the loop is gone.
  template <class F>
  auto call_on_main(F routine) const -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    auto slot = std::make_shared<std::optional<R>>();
    auto ran = call_on_main_erased([&routine, slot] { slot->emplace(routine()); });
    if (!ran) return std::unexpected(ran.error());
    return std::move(**slot);
  }

 private:
  friend class detail::Core;
  friend class Window;
  explicit App(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

  bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
  void* state_erased(std::type_index type) const;
  static std::string state_missing_text(std::type_index type);
  Result<void> call_on_main_erased(const std::function<void()>& routine) const;

  std::shared_ptr<detail::Core> core_;
};

// Runs the application on `backend` until the last window closes or an exit is requested,
// on the calling thread, which becomes the main thread. Returns the exit code, or the failure
// of the backend or of the setup hook.
Result<int> run(Backend& backend, PlatformConfig config);

}  // namespace kelto::platform
