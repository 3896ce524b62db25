#include "platform/runtime.hpp"

#include <asio.hpp>
#include <atomic>
#include <thread>

#include "platform/error.hpp"

namespace kelto::platform {

namespace {
// Which runtime, if any, owns the current thread.
thread_local const void* t_runtime = nullptr;
}  // namespace

struct Runtime::Pools {
  Pools(std::size_t task_threads, std::size_t blocking_threads)
      : tasks(task_threads), blocking(blocking_threads) {}

  asio::thread_pool tasks;
  asio::thread_pool blocking;
  std::atomic<bool> stopped{false};
  std::atomic<std::size_t> in_flight{0};
  std::mutex observer_mutex;
  std::function<void()> observer;
  std::once_flag stop_once;
};

namespace {

// Counts one task or job from its queueing to its end (or its drop unrun).
class InFlight {
 public:
  explicit InFlight(Runtime::Pools* pools) : pools(pools) { pools->in_flight.fetch_add(1); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  ~InFlight() {
    pools->in_flight.fetch_sub(1);
    std::function<void()> observer;
    {
      std::lock_guard lock(pools->observer_mutex);
      observer = pools->observer;
    }
    if (observer) observer();
  }

 private:
  Runtime::Pools* pools;
};

}  // namespace

Runtime::Runtime(std::size_t task_threads, std::size_t blocking_threads)
    : pools_(std::make_unique<Pools>(task_threads, blocking_threads)) {}

Runtime::~Runtime() { shutdown(); }

bool Runtime::spawn(std::function<void()> task) {
  if (pools_->stopped.load()) return false;
  auto counted = std::make_shared<InFlight>(pools_.get());
  asio::post(pools_->tasks, [task = std::move(task), counted, self = this]() mutable {
    t_runtime = self;
    try {
      task();
    } catch (const std::exception& e) {
      fatal(std::string("a runtime task failed: ") + e.what());
    } catch (...) {
      fatal("a runtime task failed");
    }
    // What the task held goes before the work counts as done.
    task = nullptr;
  });
  return true;
}

void Runtime::post_blocking(std::function<void()> job) {
  if (pools_->stopped.load()) return;  // `job` is dropped here: its guard reports the cancel
  auto counted = std::make_shared<InFlight>(pools_.get());
  asio::post(pools_->blocking, [job = std::move(job), counted, self = this]() mutable {
    t_runtime = self;
    job();
    job = nullptr;
  });
}

void Runtime::close() { pools_->stopped.store(true); }

void Runtime::shutdown() {
  close();
  // A pool thread cannot join its own pool; the pools are then joined when destroyed.
  if (on_runtime_thread()) return;
  std::call_once(pools_->stop_once, [this] {
    // Jobs first: a task may be waiting for one. Queued work still runs to its end.
    pools_->blocking.join();
    pools_->tasks.join();
  });
}

std::size_t Runtime::in_flight() const { return pools_->in_flight.load(); }

void Runtime::set_activity_observer(std::function<void()> observer) {
  std::lock_guard lock(pools_->observer_mutex);
  pools_->observer = std::move(observer);
}

bool Runtime::on_runtime_thread() const { return t_runtime == this; }

}  // namespace kelto::platform
