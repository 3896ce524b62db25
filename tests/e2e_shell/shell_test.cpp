// The real shell binary in the sandbox: its main window, its initialisation script in the engine,
// the offline gate page and a second instance.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "e2e.hpp"

namespace kelto::e2e {
namespace {

// Handed to each start_shell call in these tests; the globals test checks that the shell then logs
// "[kelto-signin] start: off".
const std::vector<std::pair<std::string, std::string>> k_signin_off = {
    {"KELTO_SHARED_SIGNIN", "0"}};

// Each test gets a TestHost of its own, and starts its shells as locals, so they are destroyed
// before the host they load from. Pages report to the host under a key, and a test waits for that
// key before it touches the window, because only then is the page known to be running.
class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, which is why the tests use
    // host without checking it.
    auto started = TestHost::start(host_config({KELTO_E2E_SHELL_PAGES, KELTO_SHELL_SCRIPTS_DIR}));
    ASSERT_TRUE(started) << started.error();
    host = std::move(*started);
  }

  std::string web(std::string_view path) const { return https_url(names().web_host, path); }
  // The address the shell opens when it is started without one. Tests compare it as a whole string
  // with what the panel reports as loaded, so the query has to match the shell's exactly.
  std::string builtin_panel() const { return web("/app/insurance-risk?standalone=1&sv=1.0.0.13"); }

  std::optional<std::string> main_window(const Child& shell) {
    // By process id alone: the harness's search takes one of the two criteria at a time.
    return wait_window({.pid = shell.pid()}, 60s);
  }

  // The gate page's background fills the window away from its centre.
  bool gate_page_shown(const std::string& window) {
    // No geometry counts as "not shown", so this can be polled while the window is still coming
    // up.
    auto g = window_geometry(window);
    if (!g) return false;
    // Screen coordinates, so whatever lies on top at that point is what gets read: for a window at
    // (100, 50) it is pixel (140, 110).
    const auto colour = screen_pixel(g->x + 40, g->y + 60);
    return colour == "srgb(11,18,32)";
  }

  std::unique_ptr<TestHost> host;
};

TEST_F(Shell, InitialisationScriptInTheEngine) {
  auto shell = start_shell({web("/pages/script-harness.html")}, k_signin_off);
  ASSERT_TRUE(shell) << shell.error();
  auto report = host->wait_report("script-harness", 90s);
  ASSERT_TRUE(report) << shell->stderr_text();
  ASSERT_TRUE(report->body.is_array()) << report->body.dump();
  // The loop below passes on an empty list, so this floor is what catches a harness page that ran
  // few or none of its checks.
  EXPECT_GT(report->body.size(), 60u);
  for (const auto& entry : report->body) {
    EXPECT_TRUE(entry["ok"].get<bool>()) << entry["name"] << ": " << entry["detail"];
  }
}

TEST_F(Shell, GeneratedGlobalsBootLanguageAndScopeTarget) {
  // Has to be in place before the shell starts, as the shell makes this query once while coming
  // up. The boot_lang check for "en" rests on the 2057 in this reply.
  set_tool_reply("reg",
                 "\r\nHKEY_CURRENT_USER\\Software\\kelto\\Kelto-insurance-risk\r\n"
                 "    Installer Language    REG_SZ    2057\r\n\r\n",
                 0);
  const std::string start = builtin_panel();
  const std::string home = web("/");
  const std::string panel_path = web("/app/insurance-risk");
  struct Case {
    std::string start, here, referrer, target;
  };
  // An empty target means the guard leaves the page alone. The launcher leads back to the start
  // address even with a query such as x=1, but not with next=/a. A path that merely begins like
  // the panel's, insurance-risk-x, leads back only when the launcher is the referrer, while one
  // below the panel, insurance-risk/x, never does. Port 8443 is another origin. Starts at
  // /app/browser, outside /app/ or at no valid address have no target, and an upper-case scheme
  // comes back in lower case.
  const Case cases[] = {
      {start, home, "", start},
      {start, web("/index.htm?x=1"), "", start},
      {start, web("/?next=/a"), "", ""},
      {start, web("/app/insurance-risk/x"), "", ""},
      {start, web("/app/insurance-risk-x"), home, start},
      {start, web("/app/insurance-risk-x"), "", ""},
      {start, https_url(names().web_host + ":8443", "/"), "", ""},
      {web("/app/browser"), home, "", ""},
      {web("/pages/x"), home, "", ""},
      {"HTTPS://" + names().web_host + "/app/insurance-risk", home, "", panel_path},
      {"not a url", home, "", ""},
  };
  nlohmann::json list = nlohmann::json::array();
  // The expected target is not sent, so the page cannot echo it. The order is kept, since answers
  // are matched to cases by index.
  for (const auto& c : cases) list.push_back({c.start, c.here, c.referrer});
  const std::string address =
      web("/pages/shell-globals.html?key=globals&cases=" + percent_encode(list.dump()));

  // Earlier cases of a whole run share the sandbox and its call records.
  const std::size_t earlier_reg_calls = tool_calls("reg").size();
  auto shell = start_shell({address}, k_signin_off);
  ASSERT_TRUE(shell) << shell.error();
  auto report = host->wait_report("globals", 60s);
  ASSERT_TRUE(report) << shell->stderr_text();
  const auto& b = report->body;
  EXPECT_EQ(b["panel_url"], address);
  EXPECT_EQ(b["boot_lang"], "en");
  EXPECT_TRUE(b["desktop"].get<bool>());
  EXPECT_TRUE(b["bridge"].get<bool>());
  EXPECT_TRUE(b["guard"].get<bool>());
  ASSERT_TRUE(b["scope_targets"].is_array()) << b.dump();
  // Fatal because the loop indexes the reply by case number, and reading a const JSON array past
  // its end is undefined.
  ASSERT_EQ(b["scope_targets"].size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(b["scope_targets"][i], cases[i].target)
        << cases[i].start << " " << cases[i].here << " " << cases[i].referrer;
  }
  const auto reg = tool_calls("reg");
  // Exactly one query per start: with 3 calls on record before, there must now be 4. That also
  // makes the last record this shell's own.
  ASSERT_EQ(reg.size(), earlier_reg_calls + 1);
  EXPECT_EQ(reg.back(),
            (std::vector<std::string>{"query", "HKCU\\Software\\kelto\\Kelto-insurance-risk", "/v",
                                      "Installer Language"}));
  EXPECT_NE(shell->stderr_text().find("[kelto-signin] start: off\n"), std::string::npos);
}

// Follows the first link of the page in the shell's window, as a user would.
void follow_first_link(const std::string& window) {
  // --sync returns only once the window is active; without it the keys could land in whichever
  // window had the focus before.
  ASSERT_TRUE(run_command({"xdotool", "windowactivate", "--sync", window}));
  // Tab reaches the link only if it is the first focusable element of the page.
  ASSERT_TRUE(run_command({"xdotool", "key", "Tab", "Return"}));
}

TEST_F(Shell, ScopeGuardBouncesBackFromTheLauncherThreeTimes) {
  const std::string start = web("/app/fleet");
  auto shell = start_shell({start}, k_signin_off);
  ASSERT_TRUE(shell) << shell.error();
  // Takes the report of the first load, so that each wait in the loop is answered by a return to
  // the panel.
  ASSERT_TRUE(host->wait_report("other-panel", 60s)) << shell->stderr_text();
  const auto window = main_window(*shell);
  ASSERT_TRUE(window);
  // Each landing on the launcher sends the window back to its panel, three times in a row.
  for (int bounce = 1; bounce <= 3; ++bounce) {
    follow_first_link(*window);
    auto back = host->wait_report("other-panel", 20s);
    ASSERT_TRUE(back) << "bounce " << bounce;
    EXPECT_EQ(back->body["href"], start);
  }
  // The fourth, within 15 s of the third, stays on the launcher.
  follow_first_link(*window);
  EXPECT_TRUE(wait_until(
      [&] {
        const auto landings = host->reports("launcher");
        return !landings.empty() && landings.back().body["href"] == web("/");
      },
      20s));
  // Staying shows only as the absence of another panel load, so a passing run spends the full 5 s
  // here. The loop has already used up the three reports of the bounces.
  EXPECT_FALSE(host->wait_report("other-panel", 5s));
  ASSERT_TRUE(screenshot("stays-on-launcher"));
}

TEST_F(Shell, ScopeGuardLeavesTheBrowserPanelAlone) {
  auto shell = start_shell({web("/app/browser")}, k_signin_off);
  ASSERT_TRUE(shell) << shell.error();
  ASSERT_TRUE(host->wait_report("other-panel", 60s)) << shell->stderr_text();
  const auto window = main_window(*shell);
  ASSERT_TRUE(window);
  // The same step that bounces from /app/fleet; here the launcher must keep the window, in line
  // with the empty target for /app/browser in the globals test.
  follow_first_link(*window);
  auto landing = host->wait_report("launcher", 20s);
  ASSERT_TRUE(landing);
  EXPECT_EQ(landing->body["href"], web("/"));
  EXPECT_FALSE(host->wait_report("other-panel", 5s));
}

TEST_F(Shell, SpeechBridgeWithTheRealCommands) {
  auto shell = start_shell({web("/pages/bridge-live.html")}, k_signin_off);
  ASSERT_TRUE(shell) << shell.error();
  auto report = host->wait_report("bridge-live", 60s);
  ASSERT_TRUE(report) << shell->stderr_text();
  // The sandbox's stand-in speech client makes native speech available: one pong, and the
  // bridge's speak request reaches the client with the page's text as its last argument.
  EXPECT_EQ(report->body["available"], true) << report->body.dump();
  EXPECT_EQ(report->body["pongs"], 1) << report->body.dump();
  const auto speech = tool_calls("spd-say");
  // Fatal because back() on an empty list is undefined. The newest record is the one of interest,
  // as the call records are shared by the whole run.
  ASSERT_FALSE(speech.empty());
  EXPECT_EQ(speech.back().back(), "-- salam");
}

TEST_F(Shell, MainWindowMaximisedRestoresAndKeepsItsMinimum) {
  auto shell = start_shell({web("/pages/shell-globals.html")}, k_signin_off);
  ASSERT_TRUE(shell) << shell.error();
  ASSERT_TRUE(host->wait_report("globals", 60s)) << shell->stderr_text();
  const auto window = main_window(*shell);
  ASSERT_TRUE(window);
  EXPECT_EQ(window_title(*window), "Insurance & Risk");
  // The window must have reached the maximised state first, or the unmaximize request could arrive
  // too early and have nothing to undo.
  ASSERT_TRUE(wait_until([&] { return window_state(*window)->maximized(); }, 20s));

  ASSERT_TRUE(run_command({KELTO_WM_REQUEST, *window, "unmaximize"}));
  // Size and state are polled together because the window manager applies the change
  // asynchronously; both must hold in the same pass.
  EXPECT_TRUE(wait_until(
      [&] {
        auto g = window_geometry(*window);
        return g && g->width == 1280 && g->height == 800 && !window_state(*window)->maximized();
      },
      20s))
      << window_geometry(*window)->width << "x" << window_geometry(*window)->height;

  // 100 x 100 lies below the minimum on both axes, so the window has to settle at 480 x 360, which
  // shows that width and height are each held.
  ASSERT_TRUE(run_command({KELTO_WM_REQUEST, *window, "size", "100", "100"}));
  EXPECT_TRUE(wait_until(
      [&] {
        auto g = window_geometry(*window);
        return g && g->width == 480 && g->height == 360;
      },
      20s))
      << window_geometry(*window)->width << "x" << window_geometry(*window)->height;
}

TEST_F(Shell, GatePageWhileTheHostIsDownUntilThePanelIsBack) {
  // Stopped before the shell starts, so that its very first load fails.
  host->stop();
  auto shell = start_shell({}, k_signin_off);
  ASSERT_TRUE(shell) << shell.error();
  const auto window = main_window(*shell);
  ASSERT_TRUE(window) << shell->stderr_text();
  ASSERT_TRUE(wait_until([&] { return gate_page_shown(*window); }, 60s, 500ms));
  ASSERT_TRUE(screenshot("gate-page"));

  ASSERT_TRUE(host->restart());
  // Taken after restart() has returned, so the host's own start-up does not count towards the 20
  // s.
  const auto back = std::chrono::steady_clock::now();
  auto report = host->wait_report("panel", 60s);
  ASSERT_TRUE(report) << shell->stderr_text();
  const auto waited = std::chrono::steady_clock::now() - back;
  EXPECT_EQ(report->body["loaded"], builtin_panel());
  // The page retries every 10 s; allow a loaded machine some slack.
  EXPECT_LT(waited, 20s);
  std::printf("panel back %lld ms after the host\n",
              static_cast<long long>(std::chrono::duration_cast<Millis>(waited).count()));
  ASSERT_TRUE(screenshot("panel-back"));
}

// A panel in maintenance (503) or one that never answers shows the gate page, which keeps
// asking every 10 s until the panel is back.
TEST_F(Shell, ErrorReplyOrNoReplyShowsTheGatePageUntilThePanelIsBack) {
  struct Case {
    ScriptedReply reply;
    Millis gate_within;
    const char* what;
  };
  // The 503 body would report as "server-page" if the engine ever ran it, which the last check in
  // the loop looks for. That reply comes at once, so 30 s are enough for the gate page; the
  // stalled one must first run into the 30 s limit, hence 60 s.
  const Case cases[] = {
      {{.status = 503,
        .body = "<!doctype html><p>maintenance</p><script src=\"/pages/report.js\"></script>"
                "<script>keltoReport('server-page', location.href);</script>",
        .content_type = "text/html"},
       30s,
       "maintenance"},
      // The engine is stopped after 30 s without a reply.
      {{.stall = true}, 60s, "no reply"},
  };
  for (const auto& c : cases) {
    // Set before the shell starts, so that the first request already meets the faulty reply.
    host->script("/app/insurance-risk", c.reply);
    auto shell = start_shell({}, k_signin_off);
    ASSERT_TRUE(shell) << shell.error();
    const auto window = main_window(*shell);
    ASSERT_TRUE(window) << c.what << "\n" << shell->stderr_text();
    ASSERT_TRUE(wait_until([&] { return gate_page_shown(*window); }, c.gate_within, 500ms))
        << c.what;
    ASSERT_TRUE(screenshot(std::string("gate-") + c.what));
    // Counted once the gate page is up, so a further request can only be a retry: with 1 asked so
    // far, the wait ends at 2. Its 20 s span two retry periods.
    const std::size_t asked = host->requests("/app/insurance-risk").size();
    EXPECT_TRUE(
        wait_until([&] { return host->requests("/app/insurance-risk").size() >= asked + 1; }, 20s))
        << c.what << ": no retry";
    // The retry has met the same faulty reply, and must not have replaced the gate page.
    EXPECT_TRUE(gate_page_shown(*window)) << c.what;

    // From here on the real panel answers, so the next retry is the one that brings it back.
    host->unscript("/app/insurance-risk");
    auto report = host->wait_report("panel", 30s);
    ASSERT_TRUE(report) << c.what << "\n" << shell->stderr_text();
    EXPECT_EQ(report->body["loaded"], builtin_panel()) << c.what;
    // The server's own error page never ran under the gate page.
    EXPECT_TRUE(host->reports("server-page").empty()) << c.what;
  }
}

TEST_F(Shell, GatePageRetryButton) {
  host->stop();
  auto shell = start_shell({}, k_signin_off);
  ASSERT_TRUE(shell) << shell.error();
  const auto window = main_window(*shell);
  ASSERT_TRUE(window) << shell->stderr_text();
  ASSERT_TRUE(wait_until([&] { return gate_page_shown(*window); }, 60s, 500ms));
  // The host must be up before the button is pressed; otherwise the press would fail too and the
  // panel would come only with a timed retry.
  ASSERT_TRUE(host->restart());
  // The button is the page's only focusable element. Keys go through XTEST to the focused
  // window (GTK ignores synthetic key events sent to a window).
  ASSERT_TRUE(run_command({"xdotool", "windowactivate", "--sync", *window}));
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(run_command({"xdotool", "key", "Tab", "Return"}));
  auto report = host->wait_report("panel", 30s);
  ASSERT_TRUE(report) << shell->stderr_text();
  EXPECT_EQ(report->body["loaded"], builtin_panel());
  // Well before the next 10 s retry could have brought it.
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, 6s);
}

TEST_F(Shell, ACancelledNavigationLeavesThePageAlone) {
  // The 8 s delay keeps the reply pending, which leaves the page time to give up on it.
  host->script("/api/sso/session",
               {.status = 200, .body = "late", .content_type = "text/plain", .delay = 8s});
  const std::string page = web("/pages/cancel.html");
  auto shell = start_shell({page}, k_signin_off);
  ASSERT_TRUE(shell) << shell.error();
  auto report = host->wait_report("cancel", 60s);
  ASSERT_TRUE(report) << shell->stderr_text();
  // A report from the page's own address shows that neither the gate page nor the late reply took
  // its place.
  EXPECT_EQ(report->body["href"], page);
}

TEST_F(Shell, AnyOtherFailedAddressRetriesTheStartAddress) {
  const std::string start = web("/pages/away.html");
  auto shell = start_shell({start}, k_signin_off);
  ASSERT_TRUE(shell) << shell.error();
  auto first = host->wait_report("away", 60s);
  ASSERT_TRUE(first) << shell->stderr_text();
  // The page's "first" flag tells its two loads apart: true now, false after the retry, so the
  // second report cannot be mistaken for a repeat of this one.
  EXPECT_TRUE(first->body["first"].get<bool>());
  const auto window = main_window(*shell);
  ASSERT_TRUE(window);
  EXPECT_TRUE(wait_until([&] { return gate_page_shown(*window); }, 30s, 500ms));
  auto second = host->wait_report("away", 40s);
  ASSERT_TRUE(second) << shell->stderr_text();
  EXPECT_FALSE(second->body["first"].get<bool>());
  // The retry goes to the start address and not to the one that failed.
  EXPECT_EQ(second->body["href"], start);
}

TEST_F(Shell, NewInstanceIsASecondIndependentShell) {
  std::string upper = names().web_host;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The arrays are spelled out because nlohmann would turn a bare list of string-and-value pairs
  // into an object. The arguments rely on just that: the inner {{"url", ...}} becomes an object
  // with one key.
  const auto calls = nlohmann::json::array({nlohmann::json::array(
      {"kelto_open_app_window",
       {{"url", "HTTPS://" + upper + "/pages/shell-globals.html?key=second"}}})});
  auto shell = start_shell(
      {web("/pages/invoke.html?key=open&calls=" + percent_encode(calls.dump()))}, k_signin_off);
  ASSERT_TRUE(shell) << shell.error();
  auto opened = host->wait_report("open", 60s);
  ASSERT_TRUE(opened) << shell->stderr_text();
  EXPECT_EQ(opened->body, nlohmann::json::parse(
                              R"([{"command":"kelto_open_app_window","ok":true,"value":null}])"));

  auto second = host->wait_report("second", 60s);
  ASSERT_TRUE(second) << shell->stderr_text();
  // Scheme and host went in as upper case and must come out in lower case, both in the page's
  // address and in the start address the second shell was given.
  const std::string normalised = web("/pages/shell-globals.html?key=second");
  EXPECT_EQ(second->body["href"], normalised);
  EXPECT_EQ(second->body["panel_url"], normalised);

  // Looked up while the first shell still runs, since the final check needs its id to tell which
  // window survived.
  const auto first_window = main_window(*shell);
  ASSERT_TRUE(first_window);
  // Searched by class, because the test holds no process id for the second shell.
  ASSERT_TRUE(wait_until(
      [&] { return find_windows({.class_name = "kelto-insurance-risk"}).size() == 2; }, 30s));
  // Ending the first shell leaves the second one running.
  ASSERT_EQ(::kill(shell->pid(), SIGTERM), 0);
  // One window left is not enough: it must also differ from the first shell's, or the wrong shell
  // has ended.
  EXPECT_TRUE(wait_until(
      [&] {
        const auto left = find_windows({.class_name = "kelto-insurance-risk"});
        return left.size() == 1 && left[0] != *first_window;
      },
      30s));
}

// Ctrl-C in a terminal reaches the whole process group, the page processes with it; a service
// manager's stop reaches the shell alone. Either is a requested end, not a crash.
TEST_F(Shell, SigintAndSigtermEndTheShellCleanly) {
  struct Case {
    int signal;
    bool whole_group;
    const char* what;
  };
  const Case cases[] = {
      {SIGINT, true, "Ctrl-C in a terminal"},
      {SIGTERM, false, "a stop of the shell alone"},
      {SIGTERM, true, "a stop of the process group"},
  };
  for (const auto& c : cases) {
    auto shell = start_shell({web("/pages/shell-globals.html")}, k_signin_off);
    ASSERT_TRUE(shell) << shell.error();
    // The signal is sent only after the page has reported and the window exists, so that page
    // processes are there to be ended as well.
    ASSERT_TRUE(host->wait_report("globals", 60s)) << c.what << "\n" << shell->stderr_text();
    ASSERT_TRUE(main_window(*shell)) << c.what;
    // A negative id signals a whole process group: for a shell with id 500, kill(-500) reaches
    // each process in group 500. This needs the shell to lead its own group.
    ASSERT_EQ(::kill(c.whole_group ? -shell->pid() : shell->pid(), c.signal), 0);
    const auto code = shell->wait_exit(30s);
    ASSERT_TRUE(code) << c.what << ": still running";
    // A shell killed by the signal's default action would not exit with 0, so the shell has to
    // handle the signal and finish by itself.
    EXPECT_EQ(*code, 0) << c.what << "\n" << shell->stderr_text();
    EXPECT_EQ(shell->stderr_text().find("ended ("), std::string::npos) << c.what << "\n"
                                                                       << shell->stderr_text();
    // Nothing of the shell may stay on screen once its process has gone.
    EXPECT_TRUE(find_windows({.pid = shell->pid()}).empty()) << c.what;
  }
}

}  // namespace
}  // namespace kelto::e2e
