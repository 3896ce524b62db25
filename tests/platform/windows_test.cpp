#include <gtest/gtest.h>

#include <thread>

#include "test_support.hpp"

namespace kelto::platform {
namespace {

using nlohmann::json;
using test_support::remote_window;
using testing::TestApp;

TEST(WindowLabels, Rule) {
  struct Case {
    const char* label;
    bool valid;
  };
  const Case cases[] = {{"main", true},      {"kelto-battle-1", true}, {"a/b:c_d", true},
                        {"", false},         {"with space", false},    {"dot.ted", false},
                        {"private-*", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(is_valid_window_label(c.label), c.valid);
    TestApp app;
    EXPECT_EQ(app.app().build_window(remote_window(c.label)).has_value(), c.valid);
  }
}

TEST(Windows, LabelsAreUniqueAndFoundByLabel) {
  TestApp app;
  auto first = app.app().build_window(remote_window("main"));
  ASSERT_TRUE(first);
  auto again = app.app().build_window(remote_window("main"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "a window with label `main` already exists");
  EXPECT_EQ(app.all_windows().size(), 1u);

  auto found = app.app().get_window("main");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, *first);
  EXPECT_FALSE(app.app().get_window("Main"));
  ASSERT_TRUE(app.app().build_window(remote_window("second")));
  // A closed window's label is free again.
  ASSERT_TRUE(first->close());
  EXPECT_FALSE(app.app().get_window("main"));
  EXPECT_TRUE(app.app().build_window(remote_window("main")));
}

TEST(Windows, BuilderAttributesReachTheBackend) {
  PlatformConfig config;
  config.info.default_window_icon = Icon{1, 1, {1, 2, 3, 4}};
  TestApp app(std::move(config));
  WindowConfig w = remote_window("main", "https://app.kelto.example/app/insurance-risk");
  w.title = "Insurance & Risk";
  w.inner_size = LogicalSize{1280, 800};
  w.min_inner_size = LogicalSize{480, 360};
  w.maximized = true;
  w.init_scripts.push_back({"window.x=1;", true});
  ASSERT_TRUE(app.app().build_window(w));
  WindowConfig own_icon = remote_window("other");
  own_icon.icon = Icon{1, 1, {9, 9, 9, 9}};
  ASSERT_TRUE(app.app().build_window(own_icon));

  const testing::TestWindow& main = *app.window("main");
  EXPECT_EQ(main.title, "Insurance & Risk");
  EXPECT_TRUE(main.maximized);
  EXPECT_EQ(main.inner_size, (LogicalSize{1280, 800}));
  EXPECT_EQ(main.config.min_inner_size, (LogicalSize{480, 360}));
  ASSERT_EQ(main.config.init_scripts.size(), 1u);
  EXPECT_EQ(main.current_url->href(), "https://app.kelto.example/app/insurance-risk");
  // The default icon for a window that sets none, its own for one that does.
  ASSERT_TRUE(main.config.icon);
  EXPECT_EQ(main.config.icon->rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(app.window("other")->config.icon->rgba, (std::vector<std::uint8_t>{9, 9, 9, 9}));
}

TEST(Windows, CreationFailureIsReturned) {
  TestApp app;
  app.fail_window_creation = "no display";
  auto built = app.app().build_window(remote_window("main"));
  ASSERT_FALSE(built);
  EXPECT_EQ(framework_error_text(built.error()), "no display");
  EXPECT_FALSE(app.app().get_window("main"));
}

TEST(Windows, OperationsFromWorkerRunOnMainThread) {
  TestApp app;
  auto window = app.app().build_window(remote_window("main"));
  ASSERT_TRUE(window);
  ASSERT_TRUE(app.app().build_window(remote_window("spare")));
  const auto main_thread = std::this_thread::get_id();
  std::thread::id seen_in_routine;
  std::vector<bool> results;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    results.push_back(window->set_fullscreen(true).has_value());
    results.push_back(window->unmaximize().has_value());
    results.push_back(window->set_inner_size({320, 4320}).has_value());
    results.push_back(window->center().has_value());
    results.push_back(window->set_decorations(false).has_value());
    results.push_back(window->navigate(*url::parse("https://app.kelto.example/x")).has_value());
    results.push_back(window->clear_browsing_data().has_value());
    auto current = window->url();
    results.push_back(current && current->href() == "https://app.kelto.example/");
    results.push_back(
        window->with_web_view([&](WebView&) { seen_in_routine = std::this_thread::get_id(); })
            .has_value());
    results.push_back(window->close().has_value());
    results.push_back(!window->show().has_value());  // gone now
    done = true;
  });
  ASSERT_TRUE(app.run_until([&] { return done.load(); }));
  worker.join();
  ASSERT_TRUE(app.run_until_idle());
  EXPECT_EQ(results, std::vector<bool>(11, true));
  EXPECT_EQ(seen_in_routine, main_thread);
  const auto& ops = app.window("main")->operations;
  EXPECT_EQ(ops, (std::vector<std::string>{"fullscreen on", "unmaximize", "inner_size 320x4320",
                                           "center", "decorations off", "navigate",
                                           "clear_browsing_data", "close"}));
}

TEST(Windows, OperationFailuresAndClosedWindows) {
  TestApp app;
  auto window = app.app().build_window(remote_window("main"));
  ASSERT_TRUE(window);
  ASSERT_TRUE(app.app().build_window(remote_window("spare")));
  app.window("main")->failing["maximize"] = "cannot maximise";
  app.window("main")->failing["url"] = "no URL";
  auto maximized = window->maximize();
  ASSERT_FALSE(maximized);
  EXPECT_EQ(maximized.error().message, "cannot maximise");
  EXPECT_EQ(window->url().error().message, "no URL");
  EXPECT_TRUE(window->focus());

  app.window("main")->close_by_user();
  EXPECT_FALSE(window->is_alive());
  for (auto result : {window->show(), window->focus(), window->close(), window->center(),
                      window->with_web_view([](WebView&) {})}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "the window is closed");
  }
  EXPECT_FALSE(window->snapshot());
  EXPECT_FALSE(window->on_event([](const WindowEvent&) {}));
}

TEST(Windows, EventListenersSeeFocusAndDestruction) {
  TestApp app;
  auto window = app.app().build_window(remote_window("main"));
  ASSERT_TRUE(app.app().build_window(remote_window("spare")));
  std::vector<WindowEvent::Kind> seen;
  auto id = window->on_event([&](const WindowEvent& e) { seen.push_back(e.kind); });
  ASSERT_TRUE(id);
  app.window("main")->set_focused(false);
  app.window("main")->set_focused(true);
  app.window("spare")->set_focused(true);  // another window's events are not ours
  app.window("main")->close_by_user();
  EXPECT_EQ(seen, (std::vector<WindowEvent::Kind>{WindowEvent::Kind::Unfocused,
                                                  WindowEvent::Kind::Focused,
                                                  WindowEvent::Kind::Destroyed}));
}

TEST(Windows, BuildFromWorkerThreadWaitsForMainThread) {
  TestApp app;
  std::optional<Result<Window>> built;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    built = app.app().build_window(remote_window("kelto-game"));
    done = true;
  });
  ASSERT_TRUE(app.run_until([&] { return done.load(); }));
  worker.join();
  ASSERT_TRUE(*built);
  EXPECT_EQ((*built)->label(), "kelto-game");
}

TEST(Windows, RequestsAfterTheLoopEndedFail) {
  TestApp app;
  auto window = app.app().build_window(remote_window("main"));
  ASSERT_TRUE(window);
  ASSERT_TRUE(app.app().request_exit(3));
  ASSERT_TRUE(app.run_until_idle());
  ASSERT_TRUE(app.loop_ended());
  std::optional<Result<void>> shown;
  std::thread worker([&] { shown = window->show(); });
  worker.join();
  ASSERT_FALSE(*shown);
  EXPECT_EQ(shown->error().message, k_loop_gone);
  std::optional<Result<void>> from_worker;
  std::thread other([&] { from_worker = app.app().post([] {}); });
  other.join();
  ASSERT_FALSE(*from_worker);
  EXPECT_EQ(from_worker->error().message, k_loop_gone);
  EXPECT_FALSE(app.app().request_exit(0));
}

TEST(ExitCode, RequestedCodeAndLastWindow) {
  {
    TestApp app;
    ASSERT_TRUE(app.app().build_window(remote_window("main")));
    std::thread timer([&] { ASSERT_TRUE(app.app().request_exit(7)); });
    timer.join();
    EXPECT_FALSE(app.exit_code());
    ASSERT_TRUE(app.run_until_idle());
    EXPECT_EQ(app.exit_code(), 7);
  }
  {
    TestApp app;
    ASSERT_TRUE(app.app().build_window(remote_window("main")));
    ASSERT_TRUE(app.app().build_window(remote_window("other")));
    app.window("other")->close_by_user();
    ASSERT_TRUE(app.run_until_idle());
    EXPECT_FALSE(app.loop_ended());
    app.window("main")->close_by_user();
    ASSERT_TRUE(app.run_until_idle());
    EXPECT_EQ(app.exit_code(), 0);
  }
}

TEST(SetupHook, RunsOnceBeforeAnyWindowAndItsFailureEndsTheRun) {
  int runs = 0;
  std::size_t windows_at_start = 99;
  PlatformConfig config;
  config.setup = [&](App& app) -> Result<void> {
    ++runs;
    windows_at_start = app.windows().size();
    EXPECT_TRUE(app.on_main_thread());
    auto built = app.build_window(remote_window("main"));
    if (!built) return std::unexpected(built.error());
    return {};
  };
  TestApp app(std::move(config));
  ASSERT_TRUE(app.run_setup());
  ASSERT_TRUE(app.run_setup());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(windows_at_start, 0u);
  EXPECT_TRUE(app.window("main"));

  PlatformConfig failing;
  failing.setup = [](App&) -> Result<void> { return fail("no main window"); };
  TestApp broken(std::move(failing));
  auto outcome = broken.run_setup();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "no main window");
  ASSERT_TRUE(broken.run_until_idle());
  EXPECT_TRUE(broken.loop_ended());
}

struct Slot {
  int value;
};
struct Other {
  std::string text;
};

TEST(StateStore, FirstValueOfEachTypeWins) {
  TestApp app;
  EXPECT_FALSE(app.app().state<Slot>());
  EXPECT_TRUE(app.app().manage(Slot{1}));
  EXPECT_FALSE(app.app().manage(Slot{2}));
  EXPECT_TRUE(app.app().manage(Other{"x"}));
  auto slot = app.app().state<Slot>();
  ASSERT_TRUE(slot);
  EXPECT_EQ((*slot)->value, 1);
  (*slot)->value = 5;
  std::thread worker([&] { EXPECT_EQ((*app.app().state<Slot>())->value, 5); });
  worker.join();
  EXPECT_EQ((*app.app().state<Other>())->text, "x");
}

}  // namespace
}  // namespace kelto::platform

namespace kelto::platform {
namespace {

TEST(MainThread, CallOnMainHandsBackTheResult) {
  testing::TestApp app;
  const auto main_thread = std::this_thread::get_id();
  // On the main thread it runs at once.
  EXPECT_EQ(app.app().call_on_main([] { return Result<int>(1); }).value(), 1);

  std::optional<Result<int>> got;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    got = app.app().call_on_main([&]() -> Result<int> {
      if (std::this_thread::get_id() != main_thread) return fail("wrong thread");
      return 2;
    });
    done = true;
  });
  ASSERT_TRUE(app.run_until([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(got->value(), 2);

  ASSERT_TRUE(app.app().request_exit(0));
  ASSERT_TRUE(app.run_until_idle());
  std::thread late([&] { got = app.app().call_on_main([] { return Result<int>(3); }); });
  late.join();
  ASSERT_FALSE(*got);
  EXPECT_EQ(got->error().message, k_loop_gone);
}

}  // namespace
}  // namespace kelto::platform
