#include "platform/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "test_support.hpp"

namespace kelto::platform {
namespace {

TEST(Runtime, BlockingJobResultReachesJoin) {
  Runtime runtime(2, 2);
  auto handle = runtime.blocking_spawn([] { return std::string("done"); });
  auto result = handle.join();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, "done");
  EXPECT_TRUE(handle.is_finished());
}

TEST(Runtime, FailedOrDroppedJobsEndInJoinError) {
  struct Case {
    const char* name;
    std::function<JoinResult<int>(Runtime&)> run;
    std::string error;
  };
  const Case cases[] = {
      {"throws",
       [](Runtime& rt) {
         return rt.blocking_spawn([]() -> int { throw std::runtime_error("lock gone"); }).join();
       },
       "the blocking job failed: lock gone"},
      {"throws a non-exception",
       [](Runtime& rt) { return rt.blocking_spawn([]() -> int { throw 5; }).join(); },
       "the blocking job failed"},
      {"queued after shutdown",
       [](Runtime& rt) {
         rt.shutdown();
         return rt.blocking_spawn([] { return 1; }).join();
       },
       "the blocking job was cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Runtime runtime(1, 1);
    auto result = c.run(runtime);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.error);
  }
}

TEST(Runtime, ShutdownLetsQueuedWorkRunToItsEnd) {
  // A queued job (device lock, credential store) must finish even when the runtime goes away,
  // and a task waiting for it must get its result rather than hang the shutdown.
  auto runtime = std::make_unique<Runtime>(1, 1);
  std::promise<void> release;
  auto gate = release.get_future().share();
  auto first = runtime->blocking_spawn([gate] {
    gate.wait();
    return 1;
  });
  auto second = runtime->blocking_spawn([] { return 2; });
  std::promise<void> queued;
  std::promise<int> task_saw;
  ASSERT_TRUE(runtime->spawn([&] {
    auto third = runtime->blocking_spawn([] { return 3; });
    queued.set_value();
    task_saw.set_value(third.join().value_or(-1));
  }));
  queued.get_future().wait();
  auto seen = task_saw.get_future();
  std::thread stopper([&] { runtime->shutdown(); });
  release.set_value();
  stopper.join();
  EXPECT_EQ(first.join().value(), 1);
  EXPECT_EQ(second.join().value(), 2);
  EXPECT_EQ(seen.get(), 3);
  EXPECT_FALSE(runtime->spawn([] {}));
  auto late = runtime->blocking_spawn([] { return 4; }).join();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "the blocking job was cancelled");
}

TEST(Runtime, ContinuationRunsOnTaskPoolWithoutBlocking) {
  Runtime runtime(2, 2);
  std::promise<std::pair<int, bool>> got;
  runtime.spawn([&] {
    runtime.blocking_spawn([] { return 41; }).then([&](JoinResult<int> r) {
      got.set_value({r.value_or(0) + 1, runtime.on_runtime_thread()});
    });
  });
  auto [value, on_pool] = got.get_future().get();
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(on_pool);
}

TEST(Runtime, ContinuationAfterTheJobEnded) {
  Runtime runtime(1, 1);
  auto handle = runtime.blocking_spawn([] {});
  while (!handle.is_finished()) std::this_thread::yield();
  std::promise<bool> ok;
  std::move(handle).then([&](JoinResult<void> r) { ok.set_value(r.has_value()); });
  EXPECT_TRUE(ok.get_future().get());
}

TEST(Runtime, SpawnAfterShutdownIsRefused) {
  Runtime runtime(1, 1);
  runtime.shutdown();
  EXPECT_FALSE(runtime.spawn([] {}));
}

// A task command's whole road: the task waits for its blocking job and answers the page.
TEST(Runtime, TaskWithBlockingJobAnswersThePage) {
  PlatformConfig config;
  config.invoke_handler = [](PageCall call) {
    App app = call.app;
    app.runtime().spawn([call = std::make_shared<PageCall>(std::move(call))]() mutable {
      auto result = call->app.runtime().blocking_spawn([] { return true; }).join();
      if (!result) {
        call->reply.reject("worker");
      } else {
        call->reply.resolve(*result);
      }
    });
    return true;
  };
  testing::TestApp app(std::move(config));
  ASSERT_TRUE(app.app().build_window(test_support::remote_window("main")));
  auto reply = app.invoke("main", testing::local_origin(), "kelto_signin_forget");
  ASSERT_TRUE(app.run_until_idle());
  EXPECT_EQ(reply->value(), nlohmann::json(true));
}

}  // namespace
}  // namespace kelto::platform

namespace kelto::platform {
namespace {

TEST(RuntimeDeathTest, ThrowingTaskEndsTheProcessWithOneLine) {
  EXPECT_DEATH(
      {
        Runtime runtime(1, 1);
        runtime.spawn([] { throw std::runtime_error("state poisoned"); });
        runtime.shutdown();
      },
      "a runtime task failed: state poisoned");
}

}  // namespace
}  // namespace kelto::platform
