// The setup hook with shared sign-in on: the main window is built while the start-up sign-in
// step runs, and gets its first address only when the step has ended.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "main/init_script.hpp"
#include "main/setup.hpp"
#include "own_services.hpp"
#include "signin_fixture.hpp"

namespace kelto::signin {
namespace {

using namespace std::chrono_literals;
using platform::testing::TestApp;

// Fixture that builds each app through `use_shell_hooks` and lets a test freeze the start-up step
// inside its ticket call. The scripted handler runs on a server thread while the test thread
// drives the app, so the two meet over one mutex and two condition variables: the test waits for
// the request, checks the app, then releases the reply.
class StartupOrderTest : public SigninFixture {
 protected:
  std::unique_ptr<TestApp> app_for(std::string start_address) {
    platform::PlatformConfig config;
    config.policy = std::make_shared<AdmitAll>();
    use_shell_hooks(config, SetupHook{"Insurance & Risk", std::move(start_address), {}},
                    own_services());
    return std::make_unique<TestApp>(std::move(config));
  }

  SigninServices own_services() { return owning_services(env_, lock_wait_, client_, store_); }

  // The ticket call waits until `release_ticket` (or the client's own time-out).
  void hold_ticket() {
    // Scripted by hand and not with `on_ticket`, whose ready-made reply could not wait.
    service_->on(std::string(shared_signin::TICKET_PATH),
                 [this](const httplib::Request&, httplib::Response& res) {
                   std::unique_lock lock(mutex_);
                   // Set under the lock before the notify, so a test that starts waiting late
                   // still finds the flag true.
                   ticket_asked_ = true;
                   asked_.notify_all();
                   // Gives up the mutex while it waits, so the test can take it in the other two
                   // methods. After 12 s the reply goes out anyway, so a test that stops early
                   // does not leave the handler blocked for good.
                   released_.wait_for(lock, 12s, [this] { return ticket_released_; });
                   res.set_content(ticket_reply(TICKET), "application/json");
                 });
  }
  bool wait_ticket_asked() {
    std::unique_lock lock(mutex_);
    // Gives the flag's value: true at once if the request is already in, false if 20 s pass
    // without one.
    return asked_.wait_for(lock, 20s, [this] { return ticket_asked_; });
  }
  void release_ticket() {
    std::lock_guard lock(mutex_);
    // Stays true, so further ticket calls in the same test are answered without a wait.
    ticket_released_ = true;
    released_.notify_all();
  }

  // Guards both flags below; `asked_` wakes the test, `released_` wakes the handler.
  std::mutex mutex_;
  std::condition_variable asked_, released_;
  bool ticket_asked_ = false;
  bool ticket_released_ = false;
};

TEST_F(StartupOrderTest, TheWindowStandsWhileTheStepRunsAndLoadsTheHandoffAfter) {
  // The step gets as far as the ticket call only with a stored record and an accepted refresh. The
  // refresh answers with a different token, so the stored record shows later whether the new one
  // was kept.
  put_record("user-1", REFRESH_A);
  on_refresh(200, R"({"token":"access-1","refreshToken":")" + REFRESH_B + "\"}");
  hold_ticket();
  auto app = app_for(build::BUILTIN_PANEL_URL);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(app->run_setup());

  // The step is in its ticket call, and the window is already there, shown, loading nothing.
  ASSERT_TRUE(wait_ticket_asked());
  auto* main = app->window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(std::holds_alternative<platform::NoContent>(main->config.content));
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->maximized);
  EXPECT_TRUE(main->content_loads.empty());
  EXPECT_EQ(main->config.init_scripts.at(0).source,
            main_window_init_script(build::BUILTIN_PANEL_URL, std::nullopt));

  // The empty `content_loads` must be checked before this. Afterwards the app runs until idle, so
  // that a second load would be counted too.
  release_ticket();
  ASSERT_TRUE(app->run_until([&] { return !main->content_loads.empty(); }));
  ASSERT_TRUE(app->run_until_idle());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[kelto-signin] start: shared session \u2192 ticket hand-off\n");
  ASSERT_EQ(main->content_loads.size(), 1u);
  const auto* first = std::get_if<url::Url>(&main->content_loads[0]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->href(), std::string(build::SERVICE_BASE) + "/api/sso/session?ticket=" + TICKET +
                               "&next=%2Fapp%2Finsurance-risk%3Fstandalone%3D1%26sv%3D1.0.0.13");
  EXPECT_EQ(record()->refresh_token, REFRESH_B);
  EXPECT_FALSE(lock_file_exists());
  main->close_by_user();
}

// Whatever the step's outcome, the window's first and only load is the address the step left,
// and the gate page goes by the start address.
TEST_F(StartupOrderTest, TheFirstLoadIsTheStartAddressWithoutAHandoff) {
  const std::string upper = std::string("HTTPS://") + build::WEB_HOST + "/app/insurance-risk";
  struct Case {
    std::string start;
    bool record;
    std::string log;
    std::optional<std::string> remote;  // else the local page
    bool gate;
  };
  // The rows share one store and nothing here clears it between them, so their order matters: the
  // third expects no-record although the second put one, which means the refused refresh must have
  // removed it.
  const Case cases[] = {
      {build::BUILTIN_PANEL_URL, false, "start: own sign-in (no-record)", build::BUILTIN_PANEL_URL,
       true},
      {build::BUILTIN_PANEL_URL, true, "start: own sign-in (refused)", build::BUILTIN_PANEL_URL,
       true},
      {upper, false, "start: own sign-in (no-record)", std::nullopt, false},
  };
  on_refresh(401, "{}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log + " " + c.start);
    if (c.record) put_record("user-1", REFRESH_A);
    auto app = app_for(c.start);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(app->run_setup());
    auto* main = app->window("main");
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(app->run_until([&] { return !main->content_loads.empty(); }));
    ASSERT_TRUE(app->run_until_idle());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[kelto-signin] " + c.log + "\n");
    ASSERT_EQ(main->content_loads.size(), 1u);
    if (c.remote) {
      const auto* first = std::get_if<url::Url>(&main->content_loads[0]);
      ASSERT_NE(first, nullptr);
      EXPECT_EQ(first->href(), *c.remote);
    } else {
      const auto* first = std::get_if<platform::AssetPath>(&main->content_loads[0]);
      ASSERT_NE(first, nullptr);
      EXPECT_EQ(first->path, "index.html");
    }
    // The handler is there only in the rows that start from the panel address as built in; the
    // upper-case scheme gets none, and the local page.
    EXPECT_EQ(main->navigation_failed_handlers.size(), c.gate ? 1u : 0u);
    main->close_by_user();
  }
}

}  // namespace
}  // namespace kelto::signin
