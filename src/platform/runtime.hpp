#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace kelto::platform {

// Why a blocking job delivered no result: it failed (threw) or was dropped before it ran.
struct JoinError {
  std::string message;
};

template <class T>
using JoinResult = std::expected<T, JoinError>;

namespace detail {

template <class T>
struct JoinState {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<JoinResult<T>> result;
  std::function<void(JoinResult<T>)> continuation;
  // Set by the runtime: hands the continuation to the task pool.
  std::function<void(std::function<void()>)> schedule;

  void finish(JoinResult<T> value) {
    std::unique_lock lock(mutex);
    if (result) return;
    if (!continuation) {
      result.emplace(std::move(value));
      lock.unlock();
      done.notify_all();
      return;
    }
    auto next = std::move(continuation);
    continuation = nullptr;
    result.emplace(std::unexpected(JoinError{"the result went to the continuation"}));
    lock.unlock();
    done.notify_all();
    auto shared = std::make_shared<JoinResult<T>>(std::move(value));
    schedule([next = std::move(next), shared] { next(std::move(*shared)); });
  }
};

// Lives in the job's closure: a job dropped unrun (runtime shut down) ends in a join error.
template <class T>
struct JoinGuard {
  std::shared_ptr<JoinState<T>> state;
  ~JoinGuard() {
    if (state) state->finish(std::unexpected(JoinError{"the blocking job was cancelled"}));
  }
};

}  // namespace detail

// The handle of one blocking job (`join_handle_poll`).
template <class T>
class JoinHandle {
 public:
  explicit JoinHandle(std::shared_ptr<detail::JoinState<T>> state) : state_(std::move(state)) {}

  bool is_finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->result.has_value();
  }

  // Waits for the job's end; blocks the calling thread. Call once. Not on the main thread for
  // a job that needs the main thread (a window operation): that would wait for itself.
  JoinResult<T> join() {
    std::unique_lock lock(state_->mutex);
    auto& result = state_->result;
    while (!result) state_->done.wait(lock);
    return std::move(*result);
  }

  // Runs `next` on the task pool with the job's result once the job has ended, without
  // blocking any thread meanwhile. Consumes the handle.
  void then(std::function<void(JoinResult<T>)> next) && {
    std::unique_lock lock(state_->mutex);
    if (auto& result = state_->result) {
      auto value = std::make_shared<JoinResult<T>>(std::move(*result));
      lock.unlock();
      state_->schedule([next = std::move(next), value] { next(std::move(*value)); });
      return;
    }
    state_->continuation = std::move(next);
  }

 private:
  std::shared_ptr<detail::JoinState<T>> state_;
};

// The async runtime: a pool of task threads and a pool of threads for blocking work
// (standalone Asio thread pools). Thread-safe.
class Runtime {
 public:
  Runtime(std::size_t task_threads, std::size_t blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on the task pool; nothing waits for it. False once the runtime is shut down
  // (the task is then dropped unrun).
  bool spawn(std::function<void()> task);

  // Queues `job` on the blocking pool. Its result, or a join error when it throws or is
  // dropped unrun, reaches whoever holds the handle.
  template <class F>
  auto blocking_spawn(F job) -> JoinHandle<std::invoke_result_t<F&>> {
    using T = std::invoke_result_t<F&>;
    auto state = std::make_shared<detail::JoinState<T>>();
    state->schedule = [this](const std::function<void()>& fn) {
      if (!spawn(fn)) fn();  // shut down: the continuation still learns the outcome
    };
    auto guard = std::make_shared<detail::JoinGuard<T>>();
    guard->state = state;
    post_blocking([job = std::move(job), guard]() mutable {
      auto state = std::move(guard->state);
      try {
        if constexpr (std::is_void_v<T>) {
          job();
          state->finish({});
        } else {
          state->finish(job());
        }
      } catch (const std::exception& e) {
        state->finish(
            std::unexpected(JoinError{std::string("the blocking job failed: ") + e.what()}));
      } catch (...) {
        state->finish(std::unexpected(JoinError{"the blocking job failed"}));
      }
    });
    return JoinHandle<T>(std::move(state));
  }

  // Refuses new work from now on (spawn returns false, blocking jobs end in a join error);
  // what is queued or running goes on.
  void close();
  // close(), then waits until every queued or running task and job has ended, unless called
  // from one of the runtime's own threads. A queued blocking job still runs to its end.
  void shutdown();

  // Tasks and blocking jobs queued or running.
  std::size_t in_flight() const;

  // Called (on the finishing thread) each time a task or job ends; used by the test backend.
  void set_activity_observer(std::function<void()> observer);

  // True on a thread of either pool.
  bool on_runtime_thread() const;

 private:
  void post_blocking(std::function<void()> job);

 public:
  struct Pools;

 private:
  std::unique_ptr<Pools> pools_;
};

}  // namespace kelto::platform
