#include "main/shell_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "main_test_support.hpp"
#include "panel/panel.hpp"

namespace kelto {
namespace {

using platform::testing::local_origin;
using platform::testing::remote_origin;
using platform::testing::TestApp;
using test_support::panel_origin;
using test_support::panel_url;

struct OwnPageCase {
  const char* what;
  std::string label;
  std::string address;  // empty: a local asset page
  bool own;
};

class OwnPage : public ::testing::Test {
 protected:
  // One window per case, showing the case's address.
  platform::Window open(const OwnPageCase& c) {
    platform::WindowConfig w;
    w.label = c.label;
    if (c.address.empty()) {
      w.content = platform::AssetPath{"index.html"};
    } else {
      w.content = test_support::parsed(c.address);
    }
    auto window = app_.app().build_window(w);
    EXPECT_TRUE(window) << c.what;
    return *window;
  }
  TestApp app_{test_support::shell_platform_config()};
};

std::vector<OwnPageCase> own_page_cases() {
  const std::string host = build::WEB_HOST;
  return {
      {"the panel", "main", panel_url(), true},
      {"another port and path", "main", "https://" + host + ":8443/other?q#f", true},
      {"plain http", "main", "http://" + host + "/app/insurance-risk", false},
      {"another host", "main", "https://example.org/app/insurance-risk", false},
      {"a sub-domain", "main", "https://x." + host + "/", false},
      {"local content", "main", "", false},
      {"wss on the host", "main", "wss://" + host + "/", false},
  };
}

TEST_F(OwnPage, OnlyTheMainWindowOnAnHttpsPageOfThePanelHost) {
  for (const auto& c : own_page_cases()) {
    const auto window = open(c);
    EXPECT_EQ(panel::is_own_main_page(window, remote_origin(panel_url())), c.own) << c.what;
    ASSERT_TRUE(window.close());
  }
}

TEST_F(OwnPage, OtherLabelsAndUnreadableUrlsAreNotTheOwnPage) {
  const auto caller = remote_origin(panel_url());
  const auto other = open({"private window", "private-1", panel_url(), false});
  EXPECT_FALSE(panel::is_own_main_page(other, caller));
  const auto main = open({"main", "main", panel_url(), true});
  EXPECT_TRUE(panel::is_own_main_page(main, caller));
  app_.window("main")->failing["url"] = "gone";
  EXPECT_FALSE(panel::is_own_main_page(main, caller));
}

// The main window on the panel, called from a frame of some origin: only a caller of the
// panel's host over https (any port) is the own page.
TEST_F(OwnPage, TheCallerMustBeThePanelHostToo) {
  const std::string host = build::WEB_HOST;
  const std::string family = build::FAMILY_DOMAIN;
  struct Case {
    const char* what;
    platform::CallOrigin origin;
    bool own;
  };
  const Case cases[] = {
      {"the panel host", remote_origin("https://" + host), true},
      {"the panel host on another port", remote_origin("https://" + host + ":8443"), true},
      {"the sibling product", remote_origin(std::string("https://") + build::SIBLING_PRODUCT_HOST),
       false},
      {"a family sub-domain", remote_origin("https://other." + family), false},
      {"the bare family domain", remote_origin("https://" + family), false},
      {"a sub-domain of the panel host", remote_origin("https://x." + host), false},
      {"plain http on the panel host", remote_origin("http://" + host), false},
      {"local content", local_origin(), false},
  };
  const auto main = open({"main", "main", panel_url(), true});
  for (const auto& c : cases) EXPECT_EQ(panel::is_own_main_page(main, c.origin), c.own) << c.what;
}

// A panel address that does not parse, or parses without a host, refuses everything.
TEST_F(OwnPage, AnUnusablePanelAddressAdmitsNothing) {
  const auto main = open({"main", "main", panel_url(), true});
  for (const char* text : {"no url", "mailto:someone"}) {
    const panel::PanelAddress unusable(text);
    EXPECT_FALSE(unusable.is_own_main_page(main, remote_origin(panel_url()))) << text;
    const auto address = unusable.same_host_address(panel_url());
    ASSERT_FALSE(address) << text;
    EXPECT_EQ(address.error(), panel::Refusal::NoPanel) << text;
  }
}

// The readiness and gate commands through the platform, with the manifest's policy.
class PageCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app_.app().build_window(test_support::remote_window("main", panel_url())));
    ASSERT_TRUE(app_.app().build_window(test_support::remote_window("private-a", panel_url())));
  }
  std::shared_ptr<platform::testing::RecordedReply> call(
      const std::string& window, const std::string& command,
      platform::Payload args = nlohmann::json::object(),
      const std::string& caller = panel_origin()) {
    auto reply = app_.invoke(window, remote_origin(caller), command, std::move(args));
    app_.run_until_idle();
    return reply;
  }
  TestApp app_{test_support::shell_platform_config()};
};

TEST_F(PageCommands, ReadinessAndGateOnTheOwnPage) {
  auto* main = app_.window("main");
  main->visible = false;
  EXPECT_EQ(call("main", "kelto_app_ready")->value(), nlohmann::json(nullptr));
  EXPECT_EQ(main->count("show"), 0);
  for (const char* gate : {"kelto_gate_open", "kelto_gate_show"}) {
    main->visible = false;
    EXPECT_EQ(call("main", gate)->value(), nlohmann::json(nullptr)) << gate;
    EXPECT_TRUE(main->visible) << gate;
  }
  EXPECT_EQ(main->count("show"), 2);
}

TEST_F(PageCommands, RefusedAwayFromTheOwnPage) {
  struct Case {
    const char* window;
    const char* address;
  };
  const std::string http_panel = std::string("http://") + build::WEB_HOST + "/app/insurance-risk";
  for (const auto& [window, address] :
       {std::pair<std::string, std::string>{"private-a", panel_url()},
        {"main", http_panel},
        {"main", "https://example.org/"}}) {
    app_.window(window)->commit_url(test_support::parsed(address));
    EXPECT_EQ(call(window, "kelto_app_ready")->error(), "ready: not the application's own page")
        << window << " " << address;
    EXPECT_EQ(call(window, "kelto_gate_show")->error(), "gate: not the application's own page");
    EXPECT_EQ(call(window, "kelto_gate_open")->error(), "gate: not the application's own page");
    EXPECT_EQ(app_.window(window)->count("show"), 0);
  }
}

// A frame of an admitted origin other than the panel host, inside the panel page of "main".
TEST_F(PageCommands, RefusedToAnotherAdmittedOriginInsideTheOwnPage) {
  const std::string sibling = std::string("https://") + build::SIBLING_PRODUCT_HOST;
  const nlohmann::json none = nlohmann::json::object();
  EXPECT_EQ(call("main", "kelto_app_ready", none, sibling)->error(),
            "ready: not the application's own page");
  for (const char* gate : {"kelto_gate_show", "kelto_gate_open"}) {
    EXPECT_EQ(call("main", gate, none, sibling)->error(), "gate: not the application's own page");
  }
  EXPECT_EQ(app_.window("main")->count("show"), 0);
}

TEST_F(PageCommands, GatePassesTheShowFailureOn) {
  app_.window("main")->failing["show"] = "the window cannot be shown";
  EXPECT_EQ(call("main", "kelto_gate_open")->error(), "the window cannot be shown");
}

TEST_F(PageCommands, NewInstanceRefusals) {
  const std::string host = build::WEB_HOST;
  struct Case {
    nlohmann::json args;
    std::string error;
  };
  const Case cases[] = {
      {{{"url", "not a url"}}, "bad address"},
      {{{"url", ""}}, "bad address"},
      {{{"url", "http://" + host + "/app/x"}}, "foreign host refused"},
      {{{"url", "https://example.org/app/x"}}, "foreign host refused"},
      {{{"url", "https://sub." + host + "/"}}, "foreign host refused"},
      {{{"url", "mailto:x@" + host}}, "foreign host refused"},
      {nlohmann::json::object(),
       "invalid args `url` for command `kelto_open_app_window`: command kelto_open_app_window "
       "missing required key url"},
      {{{"url", nullptr}},
       "invalid args `url` for command `kelto_open_app_window`: command kelto_open_app_window "
       "missing required key url"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("main", "kelto_open_app_window", c.args)->error(), c.error) << c.args.dump();
  }
  const auto wrong_type = call("main", "kelto_open_app_window", nlohmann::json{{"url", 5}});
  EXPECT_TRUE(wrong_type->error().value_or("").starts_with(
      "invalid args `url` for command `kelto_open_app_window`: "));
  EXPECT_EQ(call("main", "kelto_open_app_window", platform::Bytes{1, 2})->error(),
            "invalid args `url` for command `kelto_open_app_window`: command kelto_open_app_window "
            "expected a value for key url but the IPC call used a bytes payload");
}

// The new instance itself, with a recording program in place of the running executable.
class NewInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app_.app().build_window(test_support::remote_window("main", panel_url())));
    programs_.add_program("shell",
                          "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args.tmp\"\n"
                          "mv \"$0.args.tmp\" \"$0.args\"\n");
  }

  // Runs the command through a PageCall that the platform hands over.
  std::shared_ptr<platform::testing::RecordedReply> open(const nlohmann::json& args,
                                                         ExecutableLookup lookup) {
    auto c = test_support::shell_platform_config();
    auto holder = std::make_shared<ExecutableLookup>(std::move(lookup));
    c.invoke_handler = [holder](platform::PageCall call) {
      open_app_instance(std::move(call), *holder);
      return true;
    };
    TestApp app(std::move(c));
    EXPECT_TRUE(app.app().build_window(test_support::remote_window("main", panel_url())));
    auto reply = app.invoke("main", remote_origin(panel_url()), "kelto_open_app_window", args);
    app.run_until_idle();
    return reply;
  }

  // The arguments the program received, once it has written them.
  std::string received() {
    const auto file = programs_.path() / "shell.args";
    for (int i = 0; i < 1000 && !std::filesystem::exists(file); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return programs_.read("shell.args");
  }

  TestApp app_{test_support::shell_platform_config()};
  test_support::ProgramDir programs_;
};

TEST_F(NewInstance, StartsTheProgramWithTheNormalisedAddress) {
  std::string upper = build::WEB_HOST;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::string given;
    std::string passed;
  };
  const std::string host = build::WEB_HOST;
  const Case cases[] = {
      {"HTTPS://" + upper + "/app/Other?x=1", "https://" + host + "/app/Other?x=1"},
      {"https://" + host, "https://" + host + "/"},
      {"https://" + host + ":8443/a b", "https://" + host + ":8443/a%20b"},
      {"https://" + host + "/x;rm -rf ~", "https://" + host + "/x;rm%20-rf%20~"},
  };
  const auto program = programs_.path() / "shell";
  for (const auto& c : cases) {
    std::filesystem::remove(programs_.path() / "shell.args");
    const auto reply = open({{"url", c.given}},
                            [&] { return platform::os::OsResult<std::filesystem::path>(program); });
    EXPECT_EQ(reply->value(), nlohmann::json(nullptr)) << c.given;
    EXPECT_EQ(received(), c.passed + "\n") << c.given;
  }
}

TEST_F(NewInstance, StartFailuresCarryTheOperatingSystemsText) {
  const std::string address = panel_url();
  const auto missing = open({{"url", address}}, [&] {
    return platform::os::OsResult<std::filesystem::path>(programs_.path() / "no-such-program");
  });
  EXPECT_EQ(missing->error(), "No such file or directory");
  const auto lookup_failed = open({{"url", address}}, [] {
    return platform::os::OsResult<std::filesystem::path>(
        std::unexpected(platform::os::os_error(EACCES)));
  });
  EXPECT_EQ(lookup_failed->error(), "Permission denied");
}

}  // namespace
}  // namespace kelto
