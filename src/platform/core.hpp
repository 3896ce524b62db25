#pragma once

// The platform core's internals, shared by the core's own files and the backends' glue.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/app.hpp"
#include "platform/backend.hpp"
#include "platform/page_call.hpp"

namespace kelto::platform::detail {

// The event channel of one listening document: its window, the number it chose, and the
// engine-given origin of its calls (serialised), so that only a poll from that origin is
// answered with its events.
struct ChannelKey {
  WindowId window = 0;
  std::uint64_t channel = 0;
  std::string origin;
  auto operator<=>(const ChannelKey&) const = default;
};

// A page listener registered through the event (or app) group.
struct PageListener {
  ListenerId id = 0;
  ChannelKey channel;
  std::string webview_label;
  std::string event;
  std::uint64_t handler = 0;
};

// Events waiting for their document's next poll, and the poll waiting for events.
struct EventChannel {
  std::vector<std::string> queued;  // JSON texts of {handler, event, payload}
  std::size_t queued_bytes = 0;
  ReplyCallback waiting;
};

// Events a channel may hold for a document that does not poll (one that has gone, as a frame
// that navigated away does without a word to the shell): past this, the channel and its
// listeners are dropped.
inline constexpr std::size_t k_max_queued_event_bytes = std::size_t(8) << 20;

// The key of a caller's origin: the asset origin, or the remote origin's serialisation.
std::string origin_key(const CallOrigin& origin);

class Core final : public BackendHost, public std::enable_shared_from_this<Core> {
 public:
  Core(PlatformConfig config, Backend& backend);
  ~Core() override;

  // --- lifecycle (run() and the test backend drive these on the main thread)
  // Makes the calling thread the main thread and opens the posting queue.
  void begin();
  // The loop has ended: closes the queue, drops what was posted, every pending reply and every
  // window, and shuts the runtime down.
  void finish();
  std::optional<Error> setup_failure() const;
  int exit_code() const;
  bool exit_requested() const;

  // --- BackendHost
  void before_display() override;
  void loop_started() override;
  void drain_posted() override;
  void invoke(WindowId window, InvokeRequest request, ReplyCallback deliver) override;
  void poll_events(WindowId window, EventPoll poll, ReplyCallback deliver) override;
  void window_event(WindowId window, WindowEvent::Kind kind) override;
  void window_destroyed(WindowId window) override;
  void document_started(WindowId window) override;

  // --- threads
  bool on_main_thread() const;
  Result<void> post(std::function<void()> routine);
  Result<void> call_on_main(const std::function<void()>& routine);
  // True while nothing is posted and no task or job is in flight (the test backend's idle).
  bool idle() const;

  // --- application
  App app() { return App(shared_from_this()); }
  const AppInfo& info() const { return config_.info; }
  const AccessPolicy& policy() const { return *config_.policy; }
  Backend& backend() { return backend_; }
  Runtime& runtime();
  Result<void> request_exit(int code);
  void cleanup_before_exit();

  // --- state store
  bool manage(std::type_index type, std::shared_ptr<void> value);
  void* state(std::type_index type) const;

  // --- windows
  Result<Window> build_window(WindowConfig config);
  std::optional<Window> find_window(std::string_view label);
  std::optional<Window> window_by_id(WindowId id);
  std::vector<Window> windows();
  bool window_alive(WindowId id) const;
  // Runs `operation` with the native window on the main thread and waits for it.
  Result<void> window_op(WindowId id, const std::function<Result<void>(NativeWindow&)>& operation);
  Result<void> with_web_view(WindowId id, WebViewRoutine routine);
  Result<ListenerId> add_window_listener(WindowId id, WindowEventHandler handler);
  void remove_window_listener(WindowId id, ListenerId listener);
  // Main thread only: the native window of an id, or nullptr.
  NativeWindow* native(WindowId id);

  // --- events
  Result<void> emit(const EventTarget& target, std::string_view event,
                    const nlohmann::ordered_json& payload);
  Result<ListenerId> listen_native(std::string_view event, EventHandler handler);
  void unlisten_native(ListenerId id);
  // A listener of the document that polls `channel` (its window, its number and the origin
  // of its listen call).
  ListenerId listen_page(ChannelKey channel, std::string webview_label, std::string event,
                         std::uint64_t handler);
  // Removes the page listener `id` of `window`; false when there was none.
  bool unlisten_page(WindowId window, ListenerId id);

 private:
  struct WindowEntry {
    WindowId id = 0;
    std::string label;
    std::unique_ptr<NativeWindow> native;
    std::map<ListenerId, WindowEventHandler> listeners;
  };
  struct PendingReply {
    WindowId window = 0;
    ReplyCallback deliver;
  };

  void deliver_reply(std::uint64_t call_id, const ReplyOutcome& outcome);
  // The entry of the window a page request came from; when it is gone, `deliver` is told so
  // and there is none.
  WindowEntry* calling_window(WindowId window, const ReplyCallback& deliver);
  // Whether the policy admits a call of `name` from the engine-given `origin`.
  bool judge(const WindowEntry& entry, std::string_view name, std::string_view webview_label,
             const CallOrigin& origin) const;
  // Main thread: queues one event on its listener's channel; `event_text` and `payload_text`
  // are the JSON texts of the event's name and payload, made once for all its listeners.
  void queue_event(const PageListener& listener, std::string_view event_text,
                   std::string_view payload_text);
  // Answers the polls that have events waiting; called with events_mutex_ not held, as an
  // answer may poll again at once.
  void answer_polls();
  // Drops the listeners and the channels of `window`.
  void drop_listeners(WindowId window);
  // With events_mutex_ held: removes the channels whose key `drop` picks, with their listeners,
  // and hands the channels back, so that their waiting polls are let go outside the lock.
  template <class Pick>
  std::vector<EventChannel> take_channels_locked(Pick drop);
  void dispatch(WindowEntry& entry, InvokeRequest request, std::uint64_t call_id);
  ListenerId next_id() { return next_id_.fetch_add(1) + 1; }

  PlatformConfig config_;
  Backend& backend_;
  std::thread::id main_thread_;

  mutable std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool queue_open_ = false;

  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;

  // The map changes only on the main thread; other threads read labels under the lock.
  mutable std::mutex windows_mutex_;
  std::map<WindowId, WindowEntry> windows_;
  // Natives of destroyed windows, kept until the current main-thread call has unwound.
  std::vector<std::unique_ptr<NativeWindow>> retired_;

  std::mutex events_mutex_;
  std::vector<PageListener> page_listeners_;
  std::map<ChannelKey, EventChannel> channels_;
  std::map<ListenerId, std::pair<std::string, EventHandler>> native_listeners_;

  // Main thread only.
  std::unordered_map<std::uint64_t, PendingReply> pending_replies_;

  std::once_flag runtime_once_;
  std::unique_ptr<Runtime> runtime_;

  std::atomic<std::uint64_t> next_id_{0};
  std::atomic<bool> prelude_done_{false};
  std::atomic<bool> setup_done_{false};
  std::atomic<bool> exit_requested_{false};
  std::atomic<int> exit_code_{0};
  bool loop_ended_ = false;
  std::optional<Error> setup_failure_;
};

// Answers the platform's own command groups ("plugin:<group>|<command>"). False when the name
// names no command of them.
bool handle_core_command(Core& core, PageCall& call);

// The exact rejection texts of the pipeline.
std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);

}  // namespace kelto::platform::detail
