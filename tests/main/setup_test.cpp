#include "main/setup.hpp"

#include <gtest/gtest.h>

#include "https_fixture.hpp"
#include "main/boot_language.hpp"
#include "main/init_script.hpp"
#include "main_test_support.hpp"
#include "memory_store.hpp"
#include "own_services.hpp"
#include "shared-signin/src/clock.hpp"
#include "shared-signin/src/net/service.hpp"
#include "shared-signin/src/record.hpp"
#include "shared-signin/src/stamp.hpp"
#include "shared-signin/src/store.hpp"
#include "signin/watcher.hpp"

namespace kelto {
namespace {

using namespace std::chrono_literals;
using platform::testing::TestApp;
using test_support::ProgramDir;
using test_support::ScopedEnv;

// Not one of the two titles that start-up chooses: what the window and the gate page show is
// the hook's.
const std::string TITLE = "Risk & <Insurance>";
const std::string TICKET = "ticket-0123456789abcdef";

// The setup hook on the in-memory platform, with `reg` answering from a private PATH and shared
// sign-in on an in-memory credential store and a test HTTPS service.
class Setup : public shared_signin::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    path_.emplace("PATH", programs_.path().string());
    env_["KELTO_SIGNIN_DIR"] = temp_.path() + "/signin";
    signin::last_seen_signed_out.store(0);
  }

  signin::SigninServices services() {
    return signin::owning_services(env_, std::chrono::milliseconds(400), client_, store_);
  }
  shared_signin::SigninDir dir() { return services().dir(); }

  platform::PlatformConfig config_for(std::string start_address) {
    auto c = test_support::shell_platform_config();
    signin::use_shell_hooks(c,
                            SetupHook{TITLE, std::move(start_address),
                                      boot_language_keys(test_support::manifest().config)},
                            services());
    return c;
  }

  // The setup, then the start-up step until the main window has its first address (when it was
  // built without one); the sign-in log lines of both.
  std::string run_setup_and_step(TestApp& app) {
    ::testing::internal::CaptureStderr();
    const auto ran = app.run_setup();
    auto* main = app.window("main");
    if (ran && main && std::holds_alternative<platform::NoContent>(main->config.content)) {
      EXPECT_TRUE(app.run_until([&] { return !main->content_loads.empty(); }));
    }
    EXPECT_TRUE(app.run_until_idle());
    EXPECT_TRUE(ran.has_value());
    return ::testing::internal::GetCapturedStderr();
  }

  testing::TempDir temp_;
  std::map<std::string, std::string, std::less<>> env_;
  std::shared_ptr<testing::MemoryStore> store_ = std::make_shared<testing::MemoryStore>();
  ProgramDir programs_;
  std::optional<ScopedEnv> path_;
};

TEST_F(Setup, MainWindowOnTheStartAddress) {
  TestApp app(config_for(build::BUILTIN_PANEL_URL));
  EXPECT_EQ(run_setup_and_step(app), "[kelto-signin] start: own sign-in (no-record)\n");
  ASSERT_EQ(app.all_windows().size(), 1u);
  auto* main = app.window("main");
  ASSERT_NE(main, nullptr);
  const auto& w = main->config;
  EXPECT_EQ(w.title, TITLE);
  // Built while the step ran, the window got its address when the step had ended.
  EXPECT_TRUE(std::holds_alternative<platform::NoContent>(w.content));
  ASSERT_EQ(main->content_loads.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<url::Url>(main->content_loads[0]));
  EXPECT_EQ(std::get<url::Url>(main->content_loads[0]).href(), build::BUILTIN_PANEL_URL);
  EXPECT_EQ(w.inner_size, (platform::LogicalSize{1280, 800}));
  EXPECT_EQ(w.min_inner_size, (platform::LogicalSize{480, 360}));
  EXPECT_TRUE(w.maximized);
  EXPECT_TRUE(w.visible);
  ASSERT_EQ(w.init_scripts.size(), 1u);
  EXPECT_TRUE(w.init_scripts[0].main_frame_only);
  EXPECT_EQ(w.init_scripts[0].source,
            main_window_init_script(build::BUILTIN_PANEL_URL, std::nullopt));
  EXPECT_NE(w.init_scripts[0].source.find("window.__KL_BOOT_LANG=\"\";\n"), std::string::npos);

  // The gate page handler arrived with the posted with-web-view request, with the hook's title.
  ASSERT_EQ(main->navigation_failed_handlers.size(), 1u);
  EXPECT_TRUE(main->fail_navigation("https://somewhere.example/", 13));
  ASSERT_EQ(main->alternate_html.size(), 1u);
  EXPECT_NE(main->alternate_html[0].find("error 13"), std::string::npos);
  EXPECT_NE(main->alternate_html[0].find("<title>Risk &amp; &lt;Insurance&gt;</title>"),
            std::string::npos);
  EXPECT_NE(main->alternate_html[0].find(std::string("var U = \"") + build::BUILTIN_PANEL_URL),
            std::string::npos);
  EXPECT_TRUE(main->fail_navigation(build::BUILTIN_PANEL_URL, 14));
  EXPECT_EQ(main->alternate_html.size(), 1u);
  EXPECT_EQ(main->engine_error_pages, 0);
  main->close_by_user();
}

// However the start-up step goes, the initialisation script, the gate page's retry and the
// watch all go by the start address; only the first load may be the hand-off address. With the
// switch off the window loads the start address at once and nothing watches for sign-outs.
TEST_F(Setup, TheStartupStepDecidesOnlyTheFirstLoad) {
  const std::string start = std::string("https://") + build::WEB_HOST + "/app/insurance-risk?x=2";
  const std::string handoff = std::string(build::SERVICE_BASE) +
                              "/api/sso/session?ticket=" + TICKET +
                              "&next=%2Fapp%2Finsurance-risk%3Fx%3D2";
  struct Case {
    const char* name;
    bool off;
    bool record;
    std::string log;
    std::string first;   // what the window loads first
    bool built_loading;  // built with its address, not given it after the step
    bool watched;
  };
  const Case cases[] = {
      {"off", true, true, "start: off", start, true, false},
      {"no record", false, false, "start: own sign-in (no-record)", start, false, true},
      {"hand-off", false, true, "start: shared session \u2192 ticket hand-off", handoff, false,
       true},
  };
  service_->on(std::string(shared_signin::REFRESH_PATH),
               testing::TestHttpsServer::json(
                   200, R"({"token":"access-1","refreshToken":"refresh-BBBB-0123456789"})"));
  service_->on(std::string(shared_signin::TICKET_PATH),
               testing::TestHttpsServer::json(200, R"({"ticket":")" + TICKET + "\"}"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder of its own: the watcher of a case before wakes once more, and would act on a
    // sign-out of this one.
    env_["KELTO_SIGNIN_DIR"] = temp_.path() + "/" + c.name;
    if (c.off) {
      env_["KELTO_SHARED_SIGNIN"] = "0";
    } else {
      env_.erase("KELTO_SHARED_SIGNIN");
    }
    const auto context = services().make_context(dir());
    if (c.record) {
      ASSERT_TRUE(shared_signin::store_record(
          context, shared_signin::record_to_json({1, "user-1", "refresh-AAAA-0123456789", 1})));
    } else {
      ASSERT_TRUE(shared_signin::clear_record(context));
    }
    TestApp app(config_for(start));
    EXPECT_EQ(run_setup_and_step(app), "[kelto-signin] " + c.log + "\n");
    auto* main = app.window("main");
    ASSERT_NE(main, nullptr);

    EXPECT_NE(std::holds_alternative<platform::NoContent>(main->config.content), c.built_loading);
    const auto& loads = main->content_loads;
    const auto* first = c.built_loading
                            ? std::get_if<url::Url>(&main->config.content)
                            : (loads.empty() ? nullptr : std::get_if<url::Url>(&loads[0]));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->href(), url::parse(c.first)->href());
    EXPECT_EQ(loads.size(), c.built_loading ? 0u : 1u);
    EXPECT_EQ(main->config.init_scripts.at(0).source, main_window_init_script(start, std::nullopt));

    ASSERT_TRUE(main->fail_navigation(handoff, 12));
    ASSERT_EQ(main->alternate_html.size(), 1u);
    EXPECT_NE(main->alternate_html[0].find("var U = \"" + start + "\""), std::string::npos);

    // A sign-out made elsewhere, noticed when the window gains the focus.
    ASSERT_TRUE(shared_signin::write_stamp(
        dir(), shared_signin::next_stamp(shared_signin::now_ms(), signin::last_seen_signed_out)));
    ::testing::internal::CaptureStderr();
    main->set_focused(false);
    main->set_focused(true);
    ASSERT_TRUE(app.run_until_idle());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              c.watched ? "[kelto-signin] signed out elsewhere: clearing this app's cookies and "
                          "showing the sign-in wall\n"
                        : "");
    EXPECT_EQ(main->clear_count, c.watched ? 1 : 0);
    ASSERT_EQ(main->navigations.size(), c.watched ? 1u : 0u);
    if (c.watched) {
      EXPECT_EQ(main->navigations[0].href(), url::parse(start)->href());
    }
    main->close_by_user();
  }
}

TEST_F(Setup, BootLanguageFromTheRegistryTool) {
  programs_.add_program("reg", "echo '    Installer Language    REG_SZ    1065'\n");
  TestApp app(config_for(build::BUILTIN_PANEL_URL));
  run_setup_and_step(app);
  auto* main = app.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_NE(main->config.init_scripts[0].source.find("window.__KL_BOOT_LANG=\"fa\";\n"),
            std::string::npos);
  main->close_by_user();
}

TEST_F(Setup, AStartAddressThatIsNotHttpGivesTheLocalPageAndNoGate) {
  std::string upper = std::string("HTTPS://") + build::WEB_HOST + "/app/insurance-risk";
  TestApp app(config_for(upper));
  run_setup_and_step(app);
  auto* main = app.window("main");
  ASSERT_NE(main, nullptr);
  ASSERT_EQ(main->content_loads.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<platform::AssetPath>(main->content_loads[0]));
  EXPECT_EQ(std::get<platform::AssetPath>(main->content_loads[0]).path, "index.html");
  EXPECT_TRUE(main->navigation_failed_handlers.empty());
  EXPECT_TRUE(main->config.init_scripts[0].source.starts_with("window.__KL_PANEL_URL=\"" + upper +
                                                              "\";\n"));
  main->close_by_user();
}

TEST_F(Setup, AWindowThatCannotBeBuiltFailsTheHook) {
  TestApp app(config_for(build::BUILTIN_PANEL_URL));
  app.fail_window_creation = "no display";
  ::testing::internal::CaptureStderr();
  const auto ran = app.run_setup();
  // The step that ran beside it ends with no window to give its address to.
  EXPECT_TRUE(app.run_until_idle());
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(app.all_windows().empty());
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
