/*
 * Drives an application from start to exit code: run() builds a shared Core, begin() opens its
 * queue, the backend runs the event loop, and finish() tears everything down. Other threads reach
 * the main thread through post() and call_on_main(), whose routines the backend runs by calling
 * drain_posted(). Page calls enter through invoke(), are judged by the policy, run as commands and
 * come back through the pending reply table. Events take a second path: emit() queues texts on
 * per-document channels, and a document's poll collects them. Callbacks are run with the mutexes
 * released, since they may call back into the same Core.
 */
#include "platform/core.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/concat.hpp"
#include "platform/reply_state.hpp"

namespace kelto::platform {

// The view need not end in a zero byte, so its length goes to fprintf as the precision. The flush
// comes first because abort() is not bound to write out buffered streams.
void fatal(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
  std::abort();
}

namespace detail {

namespace {

constexpr std::size_t k_task_threads = 4;
constexpr std::size_t k_blocking_threads = 16;
// An event poll is judged as a call of this command.
constexpr std::string_view k_listen_command = "plugin:event|listen";

// A label names either a window or one of its webviews. With a webview `side` in window `main`,
// the target `main` matches by window label and `side` matches by webview label.
bool label_matches(const EventTarget& target, std::string_view window_label,
                   std::string_view webview_label) {
  return target.kind == EventTarget::Kind::Any || target.label == window_label ||
         target.label == webview_label;
}

}  // namespace

std::string not_allowed_text(std::string_view command) {
  return concat({"Command ", command, " not allowed by ACL"});
}

std::string not_found_text(std::string_view command) {
  return concat({"Command ", command, " not found"});
}

// The address is read just for a non-local origin, which must therefore have one. The result is
// part of a ChannelKey, so the listen call and the poll have to derive it in the same way.
std::string origin_key(const CallOrigin& origin) {
  return origin.is_local() ? "local" : origin.address()->origin();
}

Core::Core(PlatformConfig config, Backend& backend)
    : config_(std::move(config)), backend_(backend) {
  // From here on the policy is not null: policy() and judge() dereference it without a check.
  if (!config_.policy) config_.policy = std::make_shared<StandInAccessPolicy>();
}

Core::~Core() {
  // The last handle may go away on a runtime thread, which cannot join its own pool; the
  // process is ending then, so the pools are left to it.
  if (runtime_ && runtime_->on_runtime_thread()) (void)runtime_.release();
}

// ---------------------------------------------------------------- lifecycle

void Core::begin() {
  // Set before the queue opens, because on_main_thread() reads it without a lock. A post() made
  // before this point is refused, as the queue starts closed.
  main_thread_ = std::this_thread::get_id();
  std::lock_guard lock(queue_mutex_);
  queue_open_ = true;
}

void Core::finish() {
  // The routines are moved out and destroyed after the lock is released. Destroying one runs the
  // destructors of what it captured, and one of those may call post(), which would lock the same
  // mutex again.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(queue_mutex_);
    queue_open_ = false;
    dropped.swap(queue_);
  }
  loop_ended_ = true;
  dropped.clear();  // waiters learn that the loop is gone
  // These replies are discarded without being called. An answer that arrives later finds no entry
  // in deliver_reply() and ends there.
  pending_replies_.clear();
  // The natives are destroyed outside the lock for the same reason as the routines: code reached
  // from a destructor may ask for a window.
  std::map<WindowId, WindowEntry> closing;
  {
    std::lock_guard lock(windows_mutex_);
    closing.swap(windows_);
  }
  closing.clear();
  retired_.clear();
  std::map<ChannelKey, EventChannel> channels;
  {
    std::lock_guard lock(events_mutex_);
    page_listeners_.clear();
    channels.swap(channels_);
  }
  channels.clear();  // their polls are dropped with the loop
  // A null pointer means that runtime() was not called during the run, so there is no pool to
  // stop.
  if (runtime_) runtime_->shutdown();
}

std::optional<Error> Core::setup_failure() const { return setup_failure_; }
int Core::exit_code() const { return exit_code_.load(); }
bool Core::exit_requested() const { return exit_requested_.load(); }

// The exchange lets the first call through and turns later ones away, so a backend may call this
// for each window it shows.
void Core::before_display() {
  if (prelude_done_.exchange(true)) return;
  if (!config_.prelude) return;
  App handle = app();
  config_.prelude(handle);
}

// Runs setup once, on the first call. A failing setup does not unwind from here: its error is
// kept, the loop is asked to quit, and run() returns that error after finish() in place of the
// exit code.
void Core::loop_started() {
  if (setup_done_.exchange(true)) return;
  if (!config_.setup) return;
  App handle = app();
  auto outcome = config_.setup(handle);
  if (!outcome) {
    setup_failure_ = outcome.error();
    backend_.quit();
  }
}

// ---------------------------------------------------------------- threads

bool Core::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// The open check and the push share one lock, so nothing can enter the queue once finish() has
// closed and emptied it. Success means queued, not run: finish() may still drop the routine. The
// backend is woken after the unlock, so that the woken thread does not run into the held mutex.
Result<void> Core::post(std::function<void()> routine) {
  {
    std::lock_guard lock(queue_mutex_);
    if (!queue_open_) return fail(std::string(k_loop_gone));
    queue_.push_back(std::move(routine));
  }
  backend_.wake();
  return {};
}

// Takes the whole queue at once and runs it unlocked, so a routine may post more. Those land in
// the next batch, and the loop ends when a swap comes back empty. A routine that reposts itself
// each time would keep this call from returning.
void Core::drain_posted() {
  for (;;) {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(queue_mutex_);
      batch.swap(queue_);
    }
    if (batch.empty()) break;
    for (auto& routine : batch) {
      routine();
      // Frees the captures right after the run instead of at the end of the batch, so whatever
      // waits for their destruction does not wait for the remaining routines.
      routine = nullptr;
    }
  }
  // The routines of this drain have returned, so a native that was closed from inside one of them
  // is no longer on the stack and can be destroyed.
  retired_.clear();
}

// On the main thread the routine runs inline, since waiting there for the queue would block the
// thread that empties it. Elsewhere the caller blocks until the routine has run or was dropped,
// which is why routines may capture the caller's locals by reference.
Result<void> Core::call_on_main(const std::function<void()>& routine) {
  if (on_main_thread()) {
    routine();
    return {};
  }
  struct Sync {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool ran = false;
  };
  // Marks the request done when the posted routine is run or dropped unrun.
  struct Signal {
    explicit Signal(std::shared_ptr<Sync> s) : sync(std::move(s)) {}
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    std::shared_ptr<Sync> sync;
    ~Signal() {
      {
        std::lock_guard lock(sync->mutex);
        sync->done = true;
      }
      sync->cv.notify_all();
    }
  };
  // Shared rather than on the stack: the waiter can see `done` and return before the signalling
  // thread has reached notify_all(), and the condition variable must still exist then.
  auto sync = std::make_shared<Sync>();
  auto signal = std::make_shared<Signal>(sync);
  auto posted = post([&routine, signal]() mutable {
    routine();
    {
      std::lock_guard lock(signal->sync->mutex);
      // Set before the signal is released, so a waiter that sees `done` also sees whether the
      // routine ran.
      signal->sync->ran = true;
    }
    signal.reset();
  });
  // Leaves the posted closure as the sole owner of the signal. With this reference kept, dropping
  // the closure unrun would not set `done`, and the wait below would not end.
  signal.reset();
  if (!posted) return posted;
  std::unique_lock lock(sync->mutex);
  sync->cv.wait(lock, [&] { return sync->done; });
  // Done without having run means that finish() dropped the routine from the queue.
  if (!sync->ran) return fail(std::string(k_loop_gone));
  return {};
}

bool Core::idle() const {
  {
    std::lock_guard lock(queue_mutex_);
    if (!queue_.empty()) return false;
  }
  return !runtime_ || runtime_->in_flight() == 0;
}

// ---------------------------------------------------------------- application

Runtime& Core::runtime() {
  // The pools are created on first use, and threads that arrive together wait for the one creating
  // them. The observer wakes the backend's loop on runtime activity.
  std::call_once(runtime_once_, [this] {
    runtime_ = std::make_unique<Runtime>(k_task_threads, k_blocking_threads);
    runtime_->set_activity_observer([this] { backend_.wake(); });
  });
  return *runtime_;
}

// The first request wins: after request_exit(3) and then request_exit(5) the code stays 3. The
// flag is shared with window_destroyed(), so closing the last window afterwards does not reset the
// code to 0.
Result<void> Core::request_exit(int code) {
  return post([this, code] {
    if (exit_requested_.exchange(true)) return;
    exit_code_.store(code);
    backend_.quit();
  });
}

void Core::cleanup_before_exit() {
  {
    std::lock_guard lock(queue_mutex_);
    queue_open_ = false;
  }
  // The process ends right after this: running jobs are not waited for.
  if (runtime_) runtime_->close();
}

// ---------------------------------------------------------------- state store

bool Core::manage(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(state_mutex_);
  // The first value of a type stays. A second one is discarded and the result is false, so
  // pointers handed out by state() are not invalidated by a later manage().
  return states_.emplace(type, std::move(value)).second;
}

void* Core::state(std::type_index type) const {
  std::lock_guard lock(state_mutex_);
  auto found = states_.find(type);
  return found == states_.end() ? nullptr : found->second.get();
}

// ---------------------------------------------------------------- windows

Result<Window> Core::build_window(WindowConfig config) {
  // Checked on the calling thread, so an invalid label costs no trip to the main thread.
  if (!is_valid_window_label(config.label)) {
    return fail(concat({"invalid window label `", config.label,
                        "`: only alphanumeric characters, `-`, `/`, `:` and `_` are allowed"}));
  }
  if (!config.icon) config.icon = config_.info.default_window_icon;
  std::optional<Result<Window>> built;
  // The duplicate check and the insertion both happen in this main-thread routine. As the map
  // changes on that thread alone, builds requested from several threads run one after another and
  // cannot both pass the check with the same label.
  auto ran = call_on_main([&] {
    {
      std::lock_guard lock(windows_mutex_);
      for (const auto& [id, entry] : windows_) {
        if (entry.label == config.label) {
          built.emplace(fail(concat({"a window with label `", config.label, "` already exists"})));
          return;
        }
      }
    }
    // The id is chosen first because the backend needs it to name the window in its callbacks. The
    // lock is not held during creation, so such a callback can look up windows; until the entry is
    // inserted it finds none for this id.
    WindowId id = next_id();
    auto native = backend_.create_window(id, config, config_.info);
    if (!native) {
      built.emplace(std::unexpected(native.error()));
      return;
    }
    {
      std::lock_guard lock(windows_mutex_);
      windows_.emplace(id, WindowEntry{id, config.label, std::move(*native), {}});
    }
    built.emplace(Window(shared_from_this(), id, config.label));
  });
  if (!ran) return std::unexpected(ran.error());
  // A successful call_on_main() means the routine ran, and each of its paths sets `built`; an
  // empty value would be a broken invariant, not a failure to report to the caller.
  if (!built) fatal("build_window: the window routine ran without an outcome");
  return std::move(*built);
}

std::optional<Window> Core::find_window(std::string_view label) {
  std::lock_guard lock(windows_mutex_);
  for (const auto& [id, entry] : windows_) {
    if (entry.label == label) return Window(shared_from_this(), id, entry.label);
  }
  return std::nullopt;
}

std::optional<Window> Core::window_by_id(WindowId id) {
  std::lock_guard lock(windows_mutex_);
  auto found = windows_.find(id);
  if (found == windows_.end()) return std::nullopt;
  return Window(shared_from_this(), id, found->second.label);
}

// Ids come from a rising counter and the map is ordered by id, so the windows are listed in the
// order they were created.
std::vector<Window> Core::windows() {
  std::lock_guard lock(windows_mutex_);
  std::vector<Window> all;
  all.reserve(windows_.size());
  for (const auto& [id, entry] : windows_)
    all.push_back(Window(shared_from_this(), id, entry.label));
  return all;
}

// Off the main thread this is a snapshot: the window may be gone by the time the caller acts on
// it. with_web_view() therefore looks the window up again when its routine runs.
bool Core::window_alive(WindowId id) const {
  std::lock_guard lock(windows_mutex_);
  return windows_.contains(id);
}

NativeWindow* Core::native(WindowId id) {
  std::lock_guard lock(windows_mutex_);
  auto found = windows_.find(id);
  return found == windows_.end() ? nullptr : found->second.native.get();
}

// The window is looked up inside the routine, not before it, because it may close while the
// request waits in the queue.
Result<void> Core::window_op(WindowId id,
                             const std::function<Result<void>(NativeWindow&)>& operation) {
  std::optional<Result<void>> outcome;
  auto ran = call_on_main([&] {
    NativeWindow* window = native(id);
    if (window == nullptr) {
      outcome.emplace(fail("the window is closed"));
      return;
    }
    outcome.emplace(operation(*window));
  });
  if (!ran) return ran;
  if (!outcome) fatal("window_op: the window routine ran without an outcome");
  return *outcome;
}

// Unlike window_op(), this does not wait when called from another thread. Success then means the
// routine was queued; if the window closes first, it is skipped silently.
Result<void> Core::with_web_view(WindowId id, WebViewRoutine routine) {
  if (!window_alive(id)) return fail("the window is closed");
  auto run = [this, id, routine = std::move(routine)] {
    if (NativeWindow* window = native(id)) routine(window->web_view());
  };
  if (on_main_thread()) {
    run();
    return {};
  }
  return post(std::move(run));
}

Result<ListenerId> Core::add_window_listener(WindowId id, WindowEventHandler handler) {
  std::lock_guard lock(windows_mutex_);
  auto found = windows_.find(id);
  if (found == windows_.end()) return fail("the window is closed");
  ListenerId listener = next_id();
  found->second.listeners.emplace(listener, std::move(handler));
  return listener;
}

void Core::remove_window_listener(WindowId id, ListenerId listener) {
  std::lock_guard lock(windows_mutex_);
  auto found = windows_.find(id);
  if (found != windows_.end()) found->second.listeners.erase(listener);
}

// Handlers are copied out and called unlocked, so they may add or remove listeners or close the
// window. A handler removed by an earlier one in the same round is still called for this event.
void Core::window_event(WindowId id, WindowEvent::Kind kind) {
  std::vector<WindowEventHandler> handlers;
  {
    std::lock_guard lock(windows_mutex_);
    auto found = windows_.find(id);
    if (found == windows_.end()) return;
    for (const auto& [listener, handler] : found->second.listeners) handlers.push_back(handler);
  }
  for (const auto& handler : handlers) handler(WindowEvent{kind});
}

// The entry leaves the map before the handlers run, so they already find the window closed, and a
// repeated call for the same id returns early. The handlers are copied first because they are
// erased with the entry.
void Core::window_destroyed(WindowId id) {
  std::vector<WindowEventHandler> handlers;
  bool none_left = false;
  {
    std::lock_guard lock(windows_mutex_);
    auto found = windows_.find(id);
    if (found == windows_.end()) return;
    for (const auto& [listener, handler] : found->second.listeners) handlers.push_back(handler);
    // The native may be the caller (close()): it is destroyed once the call has unwound.
    retired_.push_back(std::move(found->second.native));
    windows_.erase(found);
    none_left = windows_.empty();
  }
  // Calls still running for this window lose their reply entry; their later answers are ignored by
  // deliver_reply().
  std::erase_if(pending_replies_, [id](const auto& item) { return item.second.window == id; });
  drop_listeners(id);
  for (const auto& handler : handlers) handler(WindowEvent{WindowEvent::Kind::Destroyed});
  // The run ends with the last window, unless an exit code was asked for already.
  if (none_left && !exit_requested_.exchange(true)) {
    exit_code_.store(0);
    backend_.quit();
  }
  // Outside a drain, nothing else would free it soon.
  (void)post([] {});
}

// A new document replaces the old one in the same window, so the old listeners and channels go.
// Replies still pending for the window are kept.
void Core::document_started(WindowId id) { drop_listeners(id); }

template <class Pick>
std::vector<EventChannel> Core::take_channels_locked(Pick drop) {
  std::vector<EventChannel> dropped;
  // Listeners go together with their channels, so that no listener is left pointing at a channel
  // that has been removed.
  std::erase_if(page_listeners_, [&](const PageListener& l) { return drop(l.channel); });
  for (auto it = channels_.begin(); it != channels_.end();) {
    if (!drop(it->first)) {
      ++it;
      continue;
    }
    dropped.push_back(std::move(it->second));
    it = channels_.erase(it);
  }
  return dropped;
}

void Core::drop_listeners(WindowId id) {
  std::vector<EventChannel> dropped;
  {
    std::lock_guard lock(events_mutex_);
    dropped = take_channels_locked([id](const ChannelKey& key) { return key.window == id; });
  }
  // A waiting poll is let go outside the lock: its transport answers it as it goes.
  dropped.clear();
}

// ---------------------------------------------------------------- events

Result<void> Core::emit(const EventTarget& target, std::string_view event,
                        const nlohmann::ordered_json& payload) {
  if (auto checked = event_name_check(event); !checked) return checked;
  // Both listener lists are copied under the events lock, and labels are compared afterwards under
  // the windows lock. The two locks are not held together here, which leaves no lock order to
  // respect.
  std::vector<PageListener> targets;
  std::vector<EventHandler> natives;
  {
    std::lock_guard lock(events_mutex_);
    for (const PageListener& listener : page_listeners_) {
      if (listener.event == event) targets.push_back(listener);
    }
    for (const auto& [id, entry] : native_listeners_) {
      if (entry.first == event) natives.push_back(entry.second);
    }
  }
  // The label filter applies to page listeners. Native listeners receive the event by name
  // whatever the target is.
  if (target.kind == EventTarget::Kind::Label) {
    std::lock_guard lock(windows_mutex_);
    std::erase_if(targets, [&](const PageListener& l) {
      auto found = windows_.find(l.channel.window);
      return found == windows_.end() ||
             !label_matches(target, found->second.label, l.webview_label);
    });
  }
  if (!targets.empty()) {
    // The texts are made once, here, for every listener; ordered, so that the payload's members
    // keep the order they were emitted in.
    const auto replace = nlohmann::json::error_handler_t::replace;
    // Dumping with `replace` turns invalid UTF-8 into the replacement character; the default mode
    // would throw. The closure owns its targets and texts because it may run after emit() has
    // returned.
    auto deliver = [this, targets = std::move(targets),
                    event_text = nlohmann::json(std::string(event)).dump(-1, ' ', false, replace),
                    payload_text = payload.dump(-1, ' ', false, replace)] {
      for (const PageListener& listener : targets) {
        queue_event(listener, event_text, payload_text);
      }
      answer_polls();
    };
    if (on_main_thread()) {
      deliver();
    } else if (auto posted = post(std::move(deliver)); !posted) {
      // With the queue closed, the emit ends here with the error and the native handlers below are
      // not called.
      return posted;
    }
  }
  // Native handlers run on the emitting thread, before emit() returns, and without a lock, so they
  // may listen, unlisten or emit themselves.
  Event delivered{std::string(event), payload};
  for (const auto& handler : natives) handler(delivered);
  return {};
}

Result<ListenerId> Core::listen_native(std::string_view event, EventHandler handler) {
  if (auto checked = event_name_check(event); !checked) return std::unexpected(checked.error());
  std::lock_guard lock(events_mutex_);
  ListenerId id = next_id();
  native_listeners_.emplace(id, std::make_pair(std::string(event), std::move(handler)));
  return id;
}

// An emit() that has already copied the handler may still call it after this returns.
void Core::unlisten_native(ListenerId id) {
  std::lock_guard lock(events_mutex_);
  native_listeners_.erase(id);
}

// An existing channel is left untouched, with its queued events and its waiting poll. The key is
// copied into the map before it is moved into the listener.
ListenerId Core::listen_page(ChannelKey channel, std::string webview_label, std::string event,
                             std::uint64_t handler) {
  std::lock_guard lock(events_mutex_);
  ListenerId id = next_id();
  // The channel lives as long as its document, not as long as its listeners: a document that
  // listens again after unlistening everything keeps polling the same channel.
  channels_.try_emplace(channel);
  page_listeners_.push_back(
      PageListener{id, std::move(channel), std::move(webview_label), std::move(event), handler});
  return id;
}

// The window must match as well as the id, so a page cannot remove a listener of another window by
// naming its number.
bool Core::unlisten_page(WindowId window, ListenerId id) {
  std::lock_guard lock(events_mutex_);
  return std::erase_if(page_listeners_, [&](const PageListener& l) {
           return l.id == id && l.channel.window == window;
         }) > 0;
}

// Handler 7, event text "saved" in its quotes and payload {"n":1} give
// {"handler":7,"event":"saved","payload":{"n":1}}. The two texts are already JSON and are inserted
// as they are; passing a raw string would break the result.
void Core::queue_event(const PageListener& listener, std::string_view event_text,
                       std::string_view payload_text) {
  // {"handler":…,"event":…,"payload":…}, as the page reads it.
  std::string text =
      detail::concat({"{\"handler\":", std::to_string(listener.handler), ",\"event\":", event_text,
                      ",\"payload\":", payload_text, "}"});
  std::vector<EventChannel> dropped;
  {
    std::lock_guard lock(events_mutex_);
    // Gone meanwhile (unlistened, or its document replaced): nothing to hand it to.
    if (!std::ranges::any_of(page_listeners_,
                             [&](const PageListener& l) { return l.id == listener.id; })) {
      return;
    }
    auto found = channels_.find(listener.channel);
    if (found == channels_.end()) return;
    EventChannel& channel = found->second;
    // Tested before the text is added, so the queue does not exceed the limit; a text that reaches
    // it exactly is still kept. Past it, the listeners go too, and the remaining deliveries to
    // this channel stop at the listener check above.
    if (channel.queued_bytes + text.size() > k_max_queued_event_bytes) {
      std::fprintf(stderr, "a page's events went unread past %zu MiB: its listeners are dropped\n",
                   k_max_queued_event_bytes >> 20);
      dropped =
          take_channels_locked([&](const ChannelKey& key) { return key == listener.channel; });
    } else {
      channel.queued_bytes += text.size();
      channel.queued.push_back(std::move(text));
    }
  }
  dropped.clear();
}

// Collects the answers under the lock and sends them after it. A channel without a poll keeps its
// events, and a poll without events keeps waiting, so an empty array is not sent.
void Core::answer_polls() {
  std::vector<std::pair<ReplyCallback, std::string>> answers;
  {
    std::lock_guard lock(events_mutex_);
    for (auto& [key, channel] : channels_) {
      if (!channel.waiting || channel.queued.empty()) continue;
      std::string body = "[";
      // Room for the texts, one comma per text and two brackets: texts of 10 and 20 bytes reserve
      // 34, of which 33 are used.
      body.reserve(channel.queued_bytes + channel.queued.size() + 2);
      for (const std::string& text : channel.queued) {
        if (body.size() > 1) body += ',';
        body += text;
      }
      body += ']';
      channel.queued.clear();
      channel.queued_bytes = 0;
      answers.emplace_back(std::move(channel.waiting), std::move(body));
      // A poll is answered once. A moved-from callback is not guaranteed to be empty, so it is
      // cleared explicitly.
      channel.waiting = nullptr;
    }
  }
  for (auto& [deliver, body] : answers) deliver(ReplyOutcome{true, std::move(body)});
}

void Core::poll_events(WindowId window, EventPoll poll, ReplyCallback deliver) {
  const WindowEntry* entry = calling_window(window, deliver);
  if (entry == nullptr) return;
  // The caller must be one that may listen at all; its events are then only those of the
  // listeners its own origin registered on this channel.
  if (!poll.origin || !judge(*entry, k_listen_command, poll.webview_label, *poll.origin)) {
    if (deliver) deliver(ReplyOutcome{false, not_allowed_text(k_listen_command)});
    return;
  }
  // The origin is part of the key, so a caller that guesses another document's channel number from
  // a different origin finds no channel.
  const ChannelKey key{window, poll.channel, origin_key(*poll.origin)};
  ReplyCallback ended;
  std::string_view why;
  {
    std::lock_guard lock(events_mutex_);
    auto found = channels_.find(key);
    if (found == channels_.end()) {
      ended = std::move(deliver);
      why = "no listener of this page is on this event channel";
    } else {
      // A second poll takes the channel over and the first one ends, rather than two pollers
      // taking turns.
      ended = std::move(found->second.waiting);
      found->second.waiting = std::move(deliver);
      why = "another poll took this event channel over";
    }
  }
  // Outside the lock, like every answer.
  if (ended) ended(ReplyOutcome{false, std::string(why)});
  // Events queued before this poll arrived are handed over at once instead of waiting for the next
  // emit().
  answer_polls();
}

// ---------------------------------------------------------------- invoke pipeline

void Core::deliver_reply(std::uint64_t call_id, const ReplyOutcome& outcome) {
  auto found = pending_replies_.find(call_id);
  if (found == pending_replies_.end()) return;  // the window went away meanwhile
  // The entry is removed before the callback runs, so a second answer to the same call finds
  // nothing and the callback may start new calls.
  ReplyCallback deliver = std::move(found->second.deliver);
  pending_replies_.erase(found);
  if (deliver) deliver(outcome);
}

// The returned pointer is used after the lock is released. That holds on the main thread alone,
// where the map is changed; map entries also keep their address when others are inserted.
Core::WindowEntry* Core::calling_window(WindowId window, const ReplyCallback& deliver) {
  {
    std::lock_guard lock(windows_mutex_);
    auto found = windows_.find(window);
    if (found != windows_.end()) return &found->second;
  }
  if (deliver) deliver(ReplyOutcome{false, "the calling window is closed"});
  return nullptr;
}

void Core::invoke(WindowId window, InvokeRequest request, ReplyCallback deliver) {
  WindowEntry* entry = calling_window(window, deliver);
  if (entry == nullptr) return;
  std::uint64_t call_id = next_id();
  // Registered before the dispatch, because a refusal or a quick command answers before dispatch()
  // returns.
  pending_replies_.emplace(call_id, PendingReply{window, std::move(deliver)});
  dispatch(*entry, std::move(request), call_id);
}

bool Core::judge(const WindowEntry& entry, std::string_view name, std::string_view webview_label,
                 const CallOrigin& origin) const {
  return config_.policy->admits(name, entry.label, webview_label, origin);
}

void Core::dispatch(WindowEntry& entry, InvokeRequest request, std::uint64_t call_id) {
  auto state = std::make_shared<ReplyState>();
  std::weak_ptr<Core> weak = weak_from_this();
  // The reply may outlive the core, so it holds a weak reference and does nothing once the core is
  // gone. Answers from other threads are posted, since the pending reply table belongs to the main
  // thread.
  state->deliver = [weak, call_id](const ReplyOutcome& outcome) {
    auto core = weak.lock();
    if (!core) return;
    if (core->on_main_thread()) {
      core->deliver_reply(call_id, outcome);
    } else {
      // Refused only once the loop has ended, when no page is left to take the answer.
      (void)core->post([weak, call_id, outcome] {
        if (auto again = weak.lock()) again->deliver_reply(call_id, outcome);
      });
    }
  };
  // A reference into `request`: the command string must not be moved out below, as the error texts
  // still use it.
  const std::string& name = request.command;

  // Judged before any command code runs, on the origin the engine gave.
  // A caller without a usable origin has nothing the policy could judge.
  if (!request.origin || !judge(entry, name, request.webview_label, *request.origin)) {
    state->answer({false, not_allowed_text(name)});
    return;
  }

  // Label and id are copied into the call's window handle, and `entry` is not used after this
  // point, because the command may close its own window.
  PageCall call{name,
                std::move(request.payload),
                Window(shared_from_this(), entry.id, entry.label),
                std::move(request.webview_label),
                std::move(*request.origin),
                app(),
                ReplyState::make(state)};
  bool handled = false;
  try {
    // Names with this prefix go to the core's own groups and are not offered to the application's
    // handler. Without a handler, other names stay unhandled and are answered as not found.
    if (name.starts_with("plugin:")) {
      handled = handle_core_command(*this, call);
    } else if (config_.invoke_handler) {
      handled = config_.invoke_handler(std::move(call));
    }
  } catch (const std::exception& e) {
    // A command must not take the event loop down with it.
    std::fprintf(stderr, "command %s failed: %s\n", name.c_str(), e.what());
    state->answer({false, concat({"Command ", name, " failed: ", e.what()})});
    return;
  }
  if (!handled) {
    state->answer({false, not_found_text(name)});
    return;
  }
  // Reached by handled calls alone, after the refusals have returned. A command may return before
  // it has answered, so returning is not itself treated as a missing answer.
  state->arm(concat({"Command ", name, " ended without an answer"}));
}

}  // namespace detail

// ---------------------------------------------------------------- run

Result<int> run(Backend& backend, PlatformConfig config) {
  // Shared ownership is required, since the core hands out handles to itself that may outlast this
  // function. The backend is held by reference and must outlive those uses.
  auto core = std::make_shared<detail::Core>(std::move(config), backend);
  core->begin();
  auto ran = backend.run(*core);
  // Called whether or not the loop succeeded, so waiting threads are released in both cases. A
  // loop error is then reported first, a setup failure second, and the exit code last.
  core->finish();
  if (!ran) return std::unexpected(ran.error());
  if (auto failure = core->setup_failure()) return std::unexpected(*failure);
  return core->exit_code();
}

}  // namespace kelto::platform
