/*
 * Sends the platform's built-in page commands through a TestApp and compares the recorded replies
 * with fixed answers. The fixture sets known app details and builds two windows, and its helper
 * speaks for the page in "main". A table holds the one-shot questions and refusals, while separate
 * tests cover a command that changes the window and a window that the policy turns away. No test
 * here runs the event loop, so each of them relies on the reply being recorded before the invoke
 * returns.
 */
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace kelto::platform {
namespace {

using nlohmann::json;
using testing::local_origin;
using testing::TestApp;

struct CoreCommandsTest : ::testing::Test {
  TestApp app{[] {
    PlatformConfig c;
    c.info.product_name = "Kelto-insurance-risk";
    c.info.version = "1.0.0";
    c.info.identifier = "example.kelto.insurance-risk";
    c.info.package_kind = "nsis";
    // Declines every call, so an answer seen in these tests comes from the platform's own commands
    // and not from an app handler.
    c.invoke_handler = [](PageCall) { return false; };
    return c;
  }()};

  // The expected lists of windows and webviews name "main" before "kelto-game", which is the order
  // of building here and not alphabetical order.
  void SetUp() override {
    WindowConfig main = test_support::remote_window("main");
    main.title = "Insurance & Risk";
    main.inner_size = LogicalSize{1280, 800};
    ASSERT_TRUE(app.app().build_window(main));
    ASSERT_TRUE(app.app().build_window(test_support::remote_window("kelto-game")));
    // Set on the fake window after it is built. The logical 1280 by 800 then reads as 1280 * 2 =
    // 2560 by 800 * 2 = 1600 in the `inner_size` row, so an answer that skipped the scale would
    // fail.
    app.window("main")->scale_factor = 2.0;
  }

  // Speaks for "main" from the local origin. A command about another window names it in its
  // `label` argument; the caller stays the same.
  std::shared_ptr<testing::RecordedReply> call(const std::string& name,
                                               json args = json::object()) {
    return app.invoke("main", local_origin(), name, std::move(args));
  }
};

TEST_F(CoreCommandsTest, Answers) {
  struct Case {
    const char* command;
    json args;
    // Each row sets one of `value` and `error`. A JSON null is still a value: the point x = 5000
    // lies beyond the 1920 wide monitor and is answered with null, which differs from having no
    // value.
    std::optional<json> value;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"plugin:app|name", {}, json("Kelto-insurance-risk"), std::nullopt},
      {"plugin:app|version", {}, json("1.0.0"), std::nullopt},
      {"plugin:app|identifier", {}, json("example.kelto.insurance-risk"), std::nullopt},
      {"plugin:app|bundle_type", {}, json("nsis"), std::nullopt},
      {"plugin:app|platform_version", {}, json("1.0.0"), std::nullopt},
      {"plugin:app|supports_multiple_windows", {}, json(true), std::nullopt},
      {"plugin:window|title", {}, json("Insurance & Risk"), std::nullopt},
      {"plugin:window|inner_size", {}, json{{"width", 2560}, {"height", 1600}}, std::nullopt},
      {"plugin:window|scale_factor", {}, json(2.0), std::nullopt},
      {"plugin:window|is_maximized", {}, json(false), std::nullopt},
      {"plugin:window|is_decorated", {}, json(true), std::nullopt},
      {"plugin:window|is_fullscreen", {{"label", "kelto-game"}}, json(false), std::nullopt},
      {"plugin:window|title", {{"label", "nobody"}}, std::nullopt, "window not found: nobody"},
      {"plugin:window|get_all_windows", {}, json{"main", "kelto-game"}, std::nullopt},
      {"plugin:window|primary_monitor",
       {},
       json{{"name", "TEST-1"},
            {"size", {{"width", 1920}, {"height", 1080}}},
            {"position", {{"x", 0}, {"y", 0}}},
            {"scaleFactor", 1.0}},
       std::nullopt},
      {"plugin:window|cursor_position", {}, json{{"x", 10}, {"y", 20}}, std::nullopt},
      {"plugin:window|monitor_from_point", {{"x", 5000}, {"y", 0}}, json(nullptr), std::nullopt},
      {"plugin:window|activity_name", {}, std::nullopt, "this shell has no activities"},
      {"plugin:webview|get_all_webviews",
       {},
       json{{{"label", "main"}, {"windowLabel", "main"}},
            {{"label", "kelto-game"}, {"windowLabel", "kelto-game"}}},
       std::nullopt},
      {"plugin:webview|internal_toggle_devtools",
       {},
       std::nullopt,
       "this shell has no developer tools"},
      {"plugin:menu|new", {}, std::nullopt, "this shell has no menus"},
      {"plugin:tray|new", {}, std::nullopt, "this shell has no tray icons"},
      {"plugin:image|from_bytes", {}, std::nullopt, "this shell has no image support"},
      {"plugin:resources|close", {}, std::nullopt, "this shell has no resource table"},
      {"plugin:path|join", {{"paths", {"a", "b"}}}, json("a/b"), std::nullopt},
      {"plugin:path|basename", {{"path", "/x/y.exe"}}, json("y.exe"), std::nullopt},
      {"plugin:path|is_absolute", {{"path", "rel"}}, json(false), std::nullopt},
      {"plugin:path|dirname", {{"path", "/"}}, std::nullopt, "the path has no parent"},
      {"plugin:path|join",
       {{"paths", "a"}},
       std::nullopt,
       "invalid args `paths` for command `plugin:path|join`: invalid type, expected a sequence"},
      // Window changes are not the platform's to grant: they are not commands here at all.
      {"plugin:window|close", {}, std::nullopt, "Command plugin:window|close not found"},
      {"plugin:window|set_title", {}, std::nullopt, "Command plugin:window|set_title not found"},
      {"plugin:app|quit", {}, std::nullopt, "Command plugin:app|quit not found"},
      {"plugin:event", {}, std::nullopt, "Command plugin:event not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // An empty `{}` in the table makes a null json, not an empty object, so it is replaced here;
    // the commands are given an object in every row.
    auto reply = call(c.command, c.args.is_null() ? json::object() : c.args);
    EXPECT_EQ(reply->count(), 1);
    // Both sides are optionals, so this also fails when a refused command resolves, and the next
    // check fails when an answered one is rejected too.
    EXPECT_EQ(reply->value(), c.value);
    EXPECT_EQ(reply->error(), c.error);
  }
}

TEST_F(CoreCommandsTest, ToggleMaximize) {
  // The command answers null both times; the new state shows only in the fake window's flag and in
  // `is_maximized`, which must agree with it.
  EXPECT_EQ(call("plugin:window|internal_toggle_maximize")->value(), json(nullptr));
  EXPECT_TRUE(app.window("main")->maximized);
  EXPECT_EQ(call("plugin:window|is_maximized")->value(), json(true));
  EXPECT_EQ(call("plugin:window|internal_toggle_maximize")->value(), json(nullptr));
  EXPECT_FALSE(app.window("main")->maximized);
}

// Goes past the `call` helper, which can only speak for "main". The table shows this same command
// answered there, so the refusal here comes from the calling window.
TEST_F(CoreCommandsTest, RefusedWindowGetsNothing) {
  // The stand-in policy admits the window "main" only.
  auto reply = app.invoke("kelto-game", local_origin(), "plugin:app|name");
  EXPECT_EQ(reply->error(), "Command plugin:app|name not allowed by ACL");
}

}  // namespace
}  // namespace kelto::platform
