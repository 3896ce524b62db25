#include "signin/watcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "signin_fixture.hpp"

namespace kelto::signin {
namespace {

using namespace std::chrono_literals;

const std::string START = "https://" + std::string(build::WEB_HOST) + "/app/insurance-risk?x=2";

class WatcherTest : public SigninShellFixture {
 protected:
  platform::Window handle() { return main_window().handle(); }
  void stamp(std::int64_t value) { ASSERT_TRUE(shared_signin::write_stamp(dir(), value)); }
};

TEST_F(WatcherTest, ANewerStampClearsAndReturnsToTheStartAddressOnce) {
  last_seen_signed_out.store(100);
  stamp(100);
  EXPECT_TRUE(check_signed_out_elsewhere(handle(), START));
  EXPECT_EQ(main_window().clear_count, 0);

  stamp(101);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(check_signed_out_elsewhere(handle(), START));
  EXPECT_TRUE(check_signed_out_elsewhere(handle(), START));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[kelto-signin] signed out elsewhere: clearing this app's cookies and showing the "
            "sign-in wall\n");
  EXPECT_EQ(last_seen_signed_out.load(), 101);
  EXPECT_EQ(main_window().clear_count, 1);
  ASSERT_EQ(main_window().navigations.size(), 1u);
  EXPECT_EQ(main_window().navigations[0].href(), url::parse(START)->href());
  // The clearing comes before the navigation.
  EXPECT_EQ(main_window().operations,
            (std::vector<std::string>{"clear_browsing_data", "navigate"}));
}

TEST_F(WatcherTest, MissingOrGarbledStampIsZero) {
  EXPECT_TRUE(check_signed_out_elsewhere(handle(), START));
  std::filesystem::create_directories(dir().path);
  for (const char* text : {"", "soon\n", "-5\n"}) {
    std::FILE* f = std::fopen((dir().path / shared_signin::STAMP_FILE_NAME).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
    EXPECT_TRUE(check_signed_out_elsewhere(handle(), START));
  }
  EXPECT_EQ(main_window().clear_count, 0);
}

TEST_F(WatcherTest, WhatEndsTheWatch) {
  // An unparsable start address: cleared, not navigated, and the watch goes on.
  stamp(10);
  EXPECT_TRUE(check_signed_out_elsewhere(handle(), "not a url"));
  EXPECT_EQ(main_window().clear_count, 1);
  EXPECT_TRUE(main_window().navigations.empty());

  // A failing clear is ignored; a failing navigation ends the watch.
  main_window().failing["clear_browsing_data"] = "refused";
  main_window().failing["navigate"] = "refused";
  stamp(11);
  EXPECT_FALSE(check_signed_out_elsewhere(handle(), START));
  EXPECT_EQ(last_seen_signed_out.load(), 11);

  // A web view whose URL cannot be read, then a closed window.
  main_window().failing.clear();
  main_window().failing["url"] = "gone";
  EXPECT_FALSE(check_signed_out_elsewhere(handle(), START));
  main_window().failing.clear();
  EXPECT_TRUE(check_signed_out_elsewhere(handle(), START));
  const auto closed = handle();
  main_window().close_by_user();
  EXPECT_FALSE(check_signed_out_elsewhere(closed, START));
}

// The watcher thread and the focus check may see the same new stamp at once: exactly one acts.
TEST_F(WatcherTest, TwoThreadsActOnANewStampExactlyOnce) {
  const auto window = handle();
  for (int round = 1; round <= 40; ++round) {
    stamp(1000 + round);
    std::atomic<int> finished = 0;
    std::atomic<bool> go = false;
    auto body = [&] {
      while (!go.load()) std::this_thread::yield();
      EXPECT_TRUE(check_signed_out_elsewhere(window, START));
      ++finished;
    };
    std::thread a(body), b(body);
    go = true;
    const bool done = app_->run_until([&] { return finished.load() == 2; });
    a.join();
    b.join();
    ASSERT_TRUE(done);
    ASSERT_EQ(main_window().clear_count, round) << "round " << round;
    ASSERT_EQ(static_cast<int>(main_window().navigations.size()), round);
  }
  EXPECT_EQ(last_seen_signed_out.load(), 1040);
}

// Another shell signs out and right after, this shell's page writes a new shared record: the
// watcher leaves the page be, since the writer took the stamp it read under the lock as seen. A
// write that did not happen leaves that sign-out to the watcher, and a sign-out made after the
// write sends the page back.
TEST_F(WatcherTest, ARecordWrittenAfterASignOutOutlivesIt) {
  struct Case {
    const char* name;
    const char* command;
    nlohmann::json args;
    int ticket_status;
    bool acts_on_the_earlier_sign_out;
  };
  const Case cases[] = {
      {"mint", "kelto_signin_mint", {{"access", "page-access"}}, 200, false},
      {"adopt", "kelto_signin_share", {{"ticket", TICKET}}, 200, false},
      {"mint refused", "kelto_signin_mint", {{"access", "page-access"}}, 401, true},
  };
  on_session(200, session_reply("user-9", REFRESH_B));
  std::int64_t signed_out = 1000;
  int clears = 0;
  for (const auto& c : cases) {
    on_ticket(c.ticket_status, ticket_reply(TICKET));
    last_seen_signed_out.store(signed_out);
    stamp(++signed_out);
    (void)call(c.command, c.args);
    EXPECT_TRUE(check_signed_out_elsewhere(handle(), START));
    if (c.acts_on_the_earlier_sign_out) ++clears;
    EXPECT_EQ(main_window().clear_count, clears) << c.name;

    stamp(++signed_out);
    EXPECT_TRUE(check_signed_out_elsewhere(handle(), START));
    EXPECT_EQ(main_window().clear_count, ++clears) << c.name << ", then a sign-out";
  }
}

TEST_F(WatcherTest, FocusGainChecksFocusLossDoesNot) {
  const FocusRecheckHook hook{handle(), START};
  stamp(5);
  on_focus_signin_recheck(hook, {platform::WindowEvent::Kind::Unfocused});
  on_focus_signin_recheck(hook, {platform::WindowEvent::Kind::Destroyed});
  EXPECT_EQ(main_window().clear_count, 0);
  on_focus_signin_recheck(hook, {platform::WindowEvent::Kind::Focused});
  EXPECT_EQ(main_window().clear_count, 1);
}

TEST_F(WatcherTest, WatcherThreadEndsWhenTheWindowCloses) {
  open_window("kelto-battle-1");  // keeps the event loop running once the main window is gone
  std::atomic<bool> ended = false;
  std::thread watcher([&, window = handle()] {
    run_signin_watcher({window, START}, 20ms);
    ended = true;
  });
  stamp(42);
  EXPECT_TRUE(app_->run_until([&] { return main_window().navigations.size() == 1; }));
  EXPECT_FALSE(ended.load());
  main_window().close_by_user();
  EXPECT_TRUE(app_->run_until([&] { return ended.load(); }));
  watcher.join();
  EXPECT_EQ(main_window().navigations.size(), 1u);
}

// As the setup hook installs it: the watcher finds a sign-out within its period, and a focus gain
// finds the next one at once.
TEST_F(WatcherTest, InstalledWatchActsOnSignOutsOfOtherShells) {
  start_signin_watch(handle(), START);
  stamp(shared_signin::now_ms());
  const auto written = std::chrono::steady_clock::now();
  ASSERT_TRUE(app_->run_until([&] { return main_window().clear_count == 1; }, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - written, 5s);

  stamp(shared_signin::now_ms() + 1);
  main_window().set_focused(false);
  main_window().set_focused(true);
  EXPECT_EQ(main_window().clear_count, 2);
  EXPECT_EQ(main_window().navigations.back().href(), url::parse(START)->href());
}

}  // namespace
}  // namespace kelto::signin
