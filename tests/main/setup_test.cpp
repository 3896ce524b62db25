#include "main/setup.hpp"

#include <gtest/gtest.h>

#include "main/init_script.hpp"
#include "main_test_support.hpp"

namespace kelto {
namespace {

using platform::testing::TestApp;
using test_support::ProgramDir;
using test_support::ScopedEnv;

// The setup hook on the in-memory platform, with `reg` answering from a private PATH.
class Setup : public ::testing::Test {
 protected:
  // Shared sign-in off: the start-up step then only logs "start: off".
  void SetUp() override {
    path_.emplace("PATH", programs_.path().string());
    signin_.emplace("KELTO_SHARED_SIGNIN", "0");
  }

  platform::PlatformConfig config_for(std::string start_address) {
    auto c = test_support::shell_platform_config();
    c.setup = [hook = SetupHook{"Insurance & Risk", std::move(start_address),
                                test_support::manifest().config}](platform::App& app) mutable {
      return setup_shell(std::move(hook), app);
    };
    return c;
  }

  ProgramDir programs_;
  std::optional<ScopedEnv> path_;
  std::optional<ScopedEnv> signin_;
};

TEST_F(Setup, MainWindowOnTheStartAddress) {
  TestApp app(config_for(build::BUILTIN_PANEL_URL));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(app.run_setup());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[kelto-signin] start: off\n");
  ASSERT_EQ(app.all_windows().size(), 1u);
  auto* main = app.window("main");
  ASSERT_NE(main, nullptr);
  const auto& w = main->config;
  EXPECT_EQ(w.title, "Insurance & Risk");
  ASSERT_TRUE(std::holds_alternative<url::Url>(w.content));
  EXPECT_EQ(std::get<url::Url>(w.content).href(), build::BUILTIN_PANEL_URL);
  EXPECT_EQ(w.inner_size, (platform::LogicalSize{1280, 800}));
  EXPECT_EQ(w.min_inner_size, (platform::LogicalSize{480, 360}));
  EXPECT_TRUE(w.maximized);
  EXPECT_TRUE(w.visible);
  ASSERT_EQ(w.init_scripts.size(), 1u);
  EXPECT_TRUE(w.init_scripts[0].main_frame_only);
  EXPECT_EQ(w.init_scripts[0].source,
            main_window_init_script(build::BUILTIN_PANEL_URL, std::nullopt));
  EXPECT_NE(w.init_scripts[0].source.find("window.__KL_BOOT_LANG=\"\";\n"), std::string::npos);

  // The gate page handler arrives with the posted with-web-view request.
  ASSERT_TRUE(app.run_until_idle());
  ASSERT_EQ(main->navigation_failed_handlers.size(), 1u);
  EXPECT_TRUE(main->fail_navigation("https://somewhere.example/", 13));
  ASSERT_EQ(main->alternate_html.size(), 1u);
  EXPECT_NE(main->alternate_html[0].find("error 13"), std::string::npos);
  EXPECT_NE(main->alternate_html[0].find(std::string("var U = \"") + build::BUILTIN_PANEL_URL),
            std::string::npos);
  EXPECT_TRUE(main->fail_navigation(build::BUILTIN_PANEL_URL, 14));
  EXPECT_EQ(main->alternate_html.size(), 1u);
  EXPECT_EQ(main->engine_error_pages, 0);
}

TEST_F(Setup, BootLanguageFromTheRegistryTool) {
  programs_.add_program("reg", "echo '    Installer Language    REG_SZ    1065'\n");
  TestApp app(config_for(build::BUILTIN_PANEL_URL));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(app.run_setup());
  ::testing::internal::GetCapturedStderr();
  EXPECT_NE(
      app.window("main")->config.init_scripts[0].source.find("window.__KL_BOOT_LANG=\"fa\";\n"),
      std::string::npos);
}

TEST_F(Setup, AStartAddressThatIsNotHttpGivesTheLocalPageAndNoGate) {
  std::string upper = std::string("HTTPS://") + build::WEB_HOST + "/app/insurance-risk";
  TestApp app(config_for(upper));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(app.run_setup());
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(app.run_until_idle());
  auto* main = app.window("main");
  ASSERT_NE(main, nullptr);
  ASSERT_TRUE(std::holds_alternative<platform::AssetPath>(main->config.content));
  EXPECT_EQ(std::get<platform::AssetPath>(main->config.content).path, "index.html");
  EXPECT_TRUE(main->navigation_failed_handlers.empty());
  EXPECT_TRUE(main->config.init_scripts[0].source.starts_with("window.__KL_PANEL_URL=\"" + upper +
                                                              "\";\n"));
}

TEST_F(Setup, AWindowThatCannotBeBuiltFailsTheHook) {
  TestApp app(config_for(build::BUILTIN_PANEL_URL));
  app.fail_window_creation = "no display";
  ::testing::internal::CaptureStderr();
  const auto ran = app.run_setup();
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message, "no display");
}

TEST(RemoteAddress, ExactlyTheBytesHttpInFront) {
  EXPECT_TRUE(is_remote_address("https://x"));
  EXPECT_TRUE(is_remote_address("http://x"));
  EXPECT_TRUE(is_remote_address("httpfoo"));
  EXPECT_FALSE(is_remote_address("HTTPS://x"));
  EXPECT_FALSE(is_remote_address(" https://x"));
  EXPECT_FALSE(is_remote_address("htt"));
}

}  // namespace
}  // namespace kelto
