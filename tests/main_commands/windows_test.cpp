#include "command_fixture.hpp"
#include "main/extra_windows.hpp"
#include "main/init_script.hpp"
#include "main/window_ctl.hpp"

namespace kelto::test {
namespace {

using nlohmann::json;
using platform::LogicalSize;
using strings = std::vector<std::string>;

// ---------------------------------------------------------------- window control

TEST(WindowOps, ExactWordsOnly) {
  using window_ctl::WindowOp;
  const std::pair<std::string, std::optional<WindowOp>> cases[] = {
      {"size", WindowOp::Size},
      {"close", WindowOp::Close},
      {"front", WindowOp::Front},
      {"framed", WindowOp::Framed},
      {"frameless", WindowOp::Frameless},
      {"maximize", WindowOp::Maximize},
      {"fullscreen", WindowOp::Fullscreen},
      {"Size", std::nullopt},
      {"SIZE", std::nullopt},
      {"maximise", std::nullopt},
      {"", std::nullopt},
      {"size ", std::nullopt},
  };
  for (const auto& [word, op] : cases) EXPECT_EQ(window_ctl::parse_window_op(word), op) << word;
}

TEST(WindowOps, SizeDefaultsAndBounds) {
  struct Case {
    std::optional<double> width;
    std::optional<double> height;
    LogicalSize size;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, {1280, 800}},
      {100, 100000, {320, 4320}},
      {320, 240, {320, 240}},
      {319.5, 239.9, {320, 240}},
      {7681, 4321, {7680, 4320}},
      {1000.5, 700.25, {1000.5, 700.25}},
      {-5, 0, {320, 240}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_ctl::requested_size(c.width, c.height), c.size);
  }
}

class WindowControl : public CommandFixture {
 protected:
  std::shared_ptr<RecordedReply> ctl(json args) {
    auto reply = call("kelto_window_ctl", std::move(args));
    EXPECT_TRUE(app_->run_until_idle());
    return reply;
  }
};

TEST_F(WindowControl, OperationsRunTheirStepsInOrder) {
  struct Case {
    json args;
    strings operations;
  };
  const Case cases[] = {
      {{{"op", "size"}}, {"fullscreen off", "unmaximize", "inner_size 1280x800", "center"}},
      {{{"op", "size"}, {"width", 100}, {"height", 100000}},
       {"fullscreen off", "unmaximize", "inner_size 320x4320", "center"}},
      {{{"op", "size"}, {"width", 320}, {"height", nullptr}},
       {"fullscreen off", "unmaximize", "inner_size 320x800", "center"}},
      {{{"op", "front"}}, {"show", "focus"}},
      {{{"op", "framed"}}, {"decorations on"}},
      {{{"op", "frameless"}}, {"decorations off"}},
      {{{"op", "maximize"}, {"width", 5}}, {"maximize"}},
      {{{"op", "fullscreen"}}, {"fullscreen on"}},
  };
  for (const auto& c : cases) {
    main_window().operations.clear();
    EXPECT_EQ(ctl(c.args)->value(), json(nullptr)) << c.args.dump();
    EXPECT_EQ(main_window().operations, c.operations) << c.args.dump();
  }
}

TEST_F(WindowControl, CloseEndsTheWindowAndWithItThePagesCall) {
  auto reply = app_->invoke("main", platform::testing::remote_origin(k_panel_page),
                            "kelto_window_ctl", json{{"op", "close"}, {"width", 1}, {"height", 2}});
  ASSERT_TRUE(app_->run_until_idle());
  EXPECT_EQ(main_window().operations, (strings{"close"}));
  EXPECT_FALSE(main_window().alive);
  // The page that asked is gone, so its answer is dropped.
  EXPECT_FALSE(reply->answered());
}

TEST_F(WindowControl, ChangesOnlyTheCallersWindow) {
  platform::WindowConfig other;
  other.label = "private-1";
  ASSERT_TRUE(app_->app().build_window(std::move(other)));
  main_window().operations.clear();
  EXPECT_EQ(call("kelto_window_ctl", json{{"op", "frameless"}}, "private-1")->value(),
            json(nullptr));
  app_->invoke("private-1", platform::testing::remote_origin(k_panel_page), "kelto_window_ctl",
               json{{"op", "close"}});
  ASSERT_TRUE(app_->run_until_idle());
  EXPECT_EQ(app_->window("private-1")->operations, (strings{"decorations off", "close"}));
  EXPECT_FALSE(app_->window("private-1")->alive);
  EXPECT_TRUE(main_window().alive);
  EXPECT_TRUE(main_window().operations.empty());
}

TEST_F(WindowControl, SizeOnAFullScreenMaximisedWindow) {
  main_window().fullscreen = true;
  main_window().maximized = true;
  EXPECT_EQ(ctl({{"op", "size"}})->value(), json(nullptr));
  EXPECT_FALSE(main_window().fullscreen);
  EXPECT_FALSE(main_window().maximized);
  EXPECT_EQ(main_window().inner_size, (LogicalSize{1280, 800}));
}

TEST_F(WindowControl, RejectionsAndIgnoredSteps) {
  struct Case {
    json args;
    std::string error;
  };
  const Case cases[] = {
      {json::object(),
       "invalid args `op` for command `kelto_window_ctl`: command kelto_window_ctl missing "
       "required key op"},
      {{{"op", 3}},
       "invalid args `op` for command `kelto_window_ctl`: invalid type: integer `3`, expected a "
       "string"},
      // All arguments are read before the word is looked at.
      {{{"op", "close"}, {"width", "wide"}},
       "invalid args `width` for command `kelto_window_ctl`: invalid type: string, expected f64"},
      {{{"op", "bogus"}, {"height", "tall"}},
       "invalid args `height` for command `kelto_window_ctl`: invalid type: string, expected "
       "f64"},
      {{{"op", "Size"}}, "kelto_window_ctl: unknown op"},
      {{{"op", "maximise"}}, "kelto_window_ctl: unknown op"},
      {{{"op", ""}}, "kelto_window_ctl: unknown op"},
  };
  for (const auto& c : cases) EXPECT_EQ(ctl(c.args)->error(), c.error) << c.args.dump();
  EXPECT_TRUE(main_window().operations.empty());

  // Failures of ignored steps are dropped; those of counted steps are the platform's text.
  main_window().failing = {{"show", "cannot show"},
                           {"fullscreen", "no full screen"},
                           {"unmaximize", "no restore"},
                           {"center", "no centre"}};
  EXPECT_EQ(ctl({{"op", "front"}})->value(), json(nullptr));
  EXPECT_EQ(ctl({{"op", "size"}, {"width", 640}, {"height", 480}})->value(), json(nullptr));
  EXPECT_EQ(main_window().operations, (strings{"focus", "inner_size 640x480"}));
  main_window().failing = {{"focus", "cannot focus"},
                           {"inner_size", "cannot size"},
                           {"decorations", "no frame"},
                           {"maximize", "no max"}};
  EXPECT_EQ(ctl({{"op", "front"}})->error(), "cannot focus");
  EXPECT_EQ(ctl({{"op", "framed"}})->error(), "no frame");
  EXPECT_EQ(ctl({{"op", "maximize"}})->error(), "no max");
  main_window().operations.clear();
  EXPECT_EQ(ctl({{"op", "size"}})->error(), "cannot size");
  // Centring comes after the size and does not run when sizing failed.
  EXPECT_EQ(main_window().operations, (strings{"fullscreen off", "unmaximize"}));
}

TEST_F(WindowControl, TheDispatcherReturnsBeforeTheTaskAnswers) {
  auto reply = app_->invoke("main", platform::testing::remote_origin(k_panel_page),
                            "kelto_window_ctl", json::object());
  ASSERT_TRUE(app_->run_until([&] { return reply->answered(); }));
  EXPECT_NE(reply->error()->find("missing required key op"), std::string::npos);
}

// ---------------------------------------------------------------- extra windows

TEST(ExtraWindowLabels, FilterAndFallback) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "kelto-game"},
      {"", "kelto-game"},
      {"kelto-battle-7", "kelto-battle-7"},
      {"my game/../v1.2 x", "mygamev12x"},
      {"\xD8\xA8\xD8\xA7\xD8\xB2\xDB\x8C", "kelto-game"},  // Persian letters only
      {std::string(60, 'a'), std::string(48, 'a')},
      {std::string(50, '.') + std::string(50, 'b'), std::string(48, 'b')},
      {"private-A_b-9", "private-A_b-9"},
      {"main", "main"},
  };
  for (const auto& [requested, label] : cases) {
    EXPECT_EQ(extra_windows::window_label(requested), label) << requested.value_or("(none)");
  }
}

TEST(ExtraWindowSizes, DefaultsAndBounds) {
  EXPECT_EQ(extra_windows::window_size(std::nullopt, std::nullopt), (LogicalSize{1280, 800}));
  EXPECT_EQ(extra_windows::window_size(100, 100), (LogicalSize{480, 360}));
  EXPECT_EQ(extra_windows::window_size(10000, 5000), (LogicalSize{7680, 4320}));
  EXPECT_EQ(extra_windows::window_size(640, 480), (LogicalSize{640, 480}));
}

class ExtraWindows : public CommandFixture {
 protected:
  std::shared_ptr<RecordedReply> open(json args) {
    auto reply = call("kelto_open_window", std::move(args));
    EXPECT_TRUE(app_->run_until_idle());
    return reply;
  }
};

TEST_F(ExtraWindows, OpensANewWindowOnThePanelHost) {
  EXPECT_EQ(open({{"url", "https://APP.Kelto.Example:8443/games/x?y=1#z"}})->value(),
            json(nullptr));
  TestWindow* game = app_->window("kelto-game");
  ASSERT_NE(game, nullptr);
  const auto& config = game->config;
  ASSERT_TRUE(std::holds_alternative<url::Url>(config.content));
  EXPECT_EQ(std::get<url::Url>(config.content).href(),
            "https://app.kelto.example:8443/games/x?y=1#z");
  EXPECT_EQ(config.title, "Kelto");
  EXPECT_EQ(config.inner_size, (LogicalSize{1280, 800}));
  EXPECT_FALSE(config.min_inner_size);
  EXPECT_TRUE(config.focused);
  EXPECT_FALSE(config.maximized);
  ASSERT_EQ(config.init_scripts.size(), 1u);
  // The built-in panel address, never the window's own.
  std::string script = config.init_scripts[0].source;
  EXPECT_EQ(script, extra_window_init_script(
                        "https://app.kelto.example/app/insurance-risk?standalone=1&sv=1.0.0.13"));
  EXPECT_TRUE(
      script.starts_with("window.__KL_PANEL_URL=\"https://app.kelto.example/app/"
                         "insurance-risk?standalone=1&sv=1.0.0.13\";\n"));
  EXPECT_EQ(script.find("__KL_BOOT_LANG="), std::string::npos);
  EXPECT_EQ(game->count("focus"), 1);
}

TEST_F(ExtraWindows, SizesTitlesAndLabels) {
  struct Case {
    json args;
    std::string label;
    std::string title;
    LogicalSize size;
  };
  const std::string host = "https://app.kelto.example/x";
  const Case cases[] = {
      {{{"url", host}, {"label", "kelto-battle-1"}, {"width", 100}, {"height", 100}},
       "kelto-battle-1",
       "Kelto",
       {480, 360}},
      {{{"url", host}, {"label", "private-2"}, {"width", 10000}, {"title", ""}},
       "private-2",
       "",
       {7680, 800}},
      {{{"url", host}, {"label", "a b/c.d"}, {"title", "بازی"}, {"width", nullptr}},
       "abcd",
       "بازی",
       {1280, 800}},
      {{{"url", host}, {"label", nullptr}, {"title", nullptr}}, "kelto-game", "Kelto", {1280, 800}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open(c.args)->value(), json(nullptr)) << c.args.dump();
    TestWindow* window = app_->window(c.label);
    ASSERT_NE(window, nullptr) << c.label;
    EXPECT_EQ(window->config.title, c.title);
    EXPECT_EQ(window->config.inner_size, c.size);
  }
}

TEST_F(ExtraWindows, AnOpenLabelIsOnlyBroughtToTheFront) {
  ASSERT_EQ(open({{"url", "https://app.kelto.example/one"}, {"label", "private-x"}})->value(),
            json(nullptr));
  TestWindow* first = app_->window("private-x");
  first->visible = false;
  first->focused = false;
  first->operations.clear();
  EXPECT_EQ(open({{"url", "https://app.kelto.example/two"},
                  {"label", "private-x"},
                  {"title", "other"},
                  {"width", 900}})
                ->value(),
            json(nullptr));
  EXPECT_EQ(app_->all_windows().size(), 2u);  // main and private-x
  EXPECT_EQ(first->operations, (strings{"show", "focus"}));
  EXPECT_EQ(first->title, "Kelto");
  EXPECT_TRUE(first->navigations.empty());

  // "main" only raises the main window; failures there are not reported.
  main_window().operations.clear();
  main_window().failing = {{"show", "no"}, {"focus", "no"}};
  EXPECT_EQ(open({{"url", "https://app.kelto.example/"}, {"label", "main"}})->value(),
            json(nullptr));
  EXPECT_EQ(app_->all_windows().size(), 2u);

  // The address checks still come first.
  EXPECT_EQ(open({{"url", "https://other.example/"}, {"label", "private-x"}})->error(),
            "kelto_open_window: foreign host refused");
}

TEST_F(ExtraWindows, AddressChecks) {
  struct Case {
    std::string url;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"https://app.kelto.example:444/a", std::nullopt},
      {"https://user:pw@app.kelto.example/a", std::nullopt},
      {"https://APP.KELTO.EXAMPLE/a", std::nullopt},
      {"http://app.kelto.example/a", "kelto_open_window: foreign host refused"},
      {"wss://app.kelto.example/a", "kelto_open_window: foreign host refused"},
      {"https://evilapp.kelto.example/", "kelto_open_window: foreign host refused"},
      {"https://app.kelto.example.evil.example/", "kelto_open_window: foreign host refused"},
      {"https://kelto.example/", "kelto_open_window: foreign host refused"},
      {"not a url", "kelto_open_window: bad address"},
      {"/app/insurance-risk", "kelto_open_window: bad address"},
      {"https://", "kelto_open_window: bad address"},
  };
  int opened = 0;
  for (const auto& c : cases) {
    auto reply = open({{"url", c.url}, {"label", "private-" + std::to_string(opened)}});
    if (c.error) {
      EXPECT_EQ(reply->error(), c.error) << c.url;
    } else {
      EXPECT_EQ(reply->value(), json(nullptr)) << c.url;
      ++opened;
    }
  }
  EXPECT_EQ(app_->all_windows().size(), 1u + opened);
}

TEST_F(ExtraWindows, ArgumentAndCreationErrors) {
  struct Case {
    json args;
    std::string error;
  };
  const Case cases[] = {
      {json::object(),
       "invalid args `url` for command `kelto_open_window`: command kelto_open_window missing "
       "required key url"},
      {{{"url", "https://app.kelto.example/"}, {"width", "big"}},
       "invalid args `width` for command `kelto_open_window`: invalid type: string, expected f64"},
      {{{"url", "bad"}, {"height", true}},
       "invalid args `height` for command `kelto_open_window`: invalid type: boolean `true`, "
       "expected f64"},
      {{{"url", "https://app.kelto.example/"}, {"label", 1}},
       "invalid args `label` for command `kelto_open_window`: invalid type: integer `1`, expected "
       "a string"},
      {{{"url", "https://app.kelto.example/"}, {"title", json::array()}},
       "invalid args `title` for command `kelto_open_window`: invalid type: sequence, expected a "
       "string"},
  };
  for (const auto& c : cases) EXPECT_EQ(open(c.args)->error(), c.error) << c.args.dump();
  app_->fail_window_creation = "the engine refused";
  EXPECT_EQ(open({{"url", "https://app.kelto.example/"}})->error(), "the engine refused");
  EXPECT_EQ(app_->all_windows().size(), 1u);
}

}  // namespace
}  // namespace kelto::test
