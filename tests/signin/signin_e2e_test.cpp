// Shared sign-in end to end: several real shells of the family in the sandbox, the test host
// playing the sign-in service, and pages that take their orders from files the test writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "e2e.hpp"
#include "shared-signin/src/dir.hpp"
#include "shared-signin/src/lock.hpp"

namespace kelto::e2e {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// On load it reports its address, whether the host's session cookie is there and the length of
// its history; then it waits for orders in /pages/cmd-<who>.json. An order is taken in two steps
// (report "took", wait until the test has removed the file), so that a page that reloads never
// runs it twice.
constexpr const char* PAGE = R"(<!doctype html>
<meta charset="utf-8"><title>sign-in scenario</title>
<script src="/pages/report.js"></script>
<script>
(async () => {
  "use strict";
  const who = new URLSearchParams(location.search).get("who");
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const me = async () => (await (await fetch("/api/demo/me", { cache: "no-store" })).json()).signed_in;
  const order = () => fetch("/pages/cmd-" + who + ".json?t=" + Date.now(), { cache: "no-store" });
  await keltoReport("load-" + who,
                    { href: location.href, signed_in: await me(), history: history.length });
  for (;;) {
    await sleep(100);
    let cmd;
    try {
      const r = await order();
      if (!r.ok) continue;
      cmd = await r.json();
    } catch (e) { continue; }
    await keltoReport("took-" + who, cmd.id);
    while ((await order()).ok) await sleep(50);
    let out;
    try {
      let args = cmd.args || {};
      if (cmd.login) {
        const r = await fetch("/api/demo/login", { method: "POST" });
        args = { access: (await r.json()).token };
      }
      if (cmd.command) {
        out = { ok: true, value: await window.__KELTO_SHELL__.invoke(cmd.command, args) };
      } else {
        out = { ok: true, value: await me() };
      }
    } catch (e) {
      out = { ok: false, error: String(e) };
    }
    keltoReport("done-" + who, Object.assign({ id: cmd.id }, out));
  }
})();
</script>
)";

class SigninE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    pages_ = test_out_dir() / "signin-pages";
    std::filesystem::create_directories(pages_);
    std::ofstream(pages_ / "signin.html") << PAGE;
    auto started = TestHost::start(host_config({pages_}));
    ASSERT_TRUE(started) << started.error();
    host = std::move(*started);
  }

  static std::string start_of(const std::string& who) {
    return https_url(names().web_host, "/pages/signin.html?who=" + who);
  }

  std::expected<Child, std::string> shell(const std::string& who, bool signin_on = true) {
    std::vector<std::pair<std::string, std::string>> env;
    if (!signin_on) env.emplace_back("KELTO_SHARED_SIGNIN", "0");
    return Child::start(
        {.argv = {KELTO_SHELL_BINARY, start_of(who)}, .env = env, .name = "shell-" + who});
  }

  // The page's load report: its address and whether it holds the session cookie.
  std::optional<std::pair<std::string, bool>> loaded(const std::string& who, Millis timeout = 90s) {
    auto report = host->wait_report("load-" + who, timeout);
    if (!report) return std::nullopt;
    return std::pair{report->body["href"].get<std::string>(),
                     report->body["signed_in"].get<bool>()};
  }

  // Hands the page `who` one order and returns once the page has taken it.
  bool send_order(const std::string& who, json cmd) {
    cmd["id"] = ++orders_;
    const auto file = pages_ / ("cmd-" + who + ".json");
    std::ofstream(pages_ / "order.tmp") << cmd.dump();
    std::filesystem::rename(pages_ / "order.tmp", file);
    auto took = host->wait_report("took-" + who, 60s);
    std::filesystem::remove(file);
    EXPECT_TRUE(took.has_value()) << "the page " << who << " never took " << cmd.dump();
    return took.has_value();
  }
  // The same, then the order's outcome ({id, ok, value|error}).
  json order(const std::string& who, json cmd) {
    if (!send_order(who, std::move(cmd))) return {{"ok", false}};
    auto done = host->wait_report("done-" + who, 90s);
    EXPECT_TRUE(done.has_value()) << "the page " << who << " never finished order " << orders_;
    if (!done) return {{"ok", false}};
    EXPECT_EQ(done->body["id"], orders_);
    return done->body;
  }
  json invoke(const std::string& who, const std::string& command, bool login = false) {
    return order(who, {{"command", command}, {"login", login}});
  }

  CommandResult mode(const std::string& flag) {
    auto out = run_command({KELTO_SHELL_BINARY, flag}, 60s);
    EXPECT_TRUE(out.has_value()) << out.error();
    return out.value_or(CommandResult{});
  }

  static bool log_has(const Child& shell, std::string_view line) {
    return shell.stderr_text().find(std::string("[kelto-signin] ") + std::string(line) + "\n") !=
           std::string::npos;
  }

  std::filesystem::path pages_;
  int orders_ = 0;
  std::unique_ptr<TestHost> host;
};

TEST_F(SigninE2E, TwoShellsShareOneSigninAndSignOutTogether) {
  auto a = shell("a");
  ASSERT_TRUE(a) << a.error();
  ASSERT_EQ(loaded("a"), std::pair(start_of("a"), false)) << a->stderr_text();
  EXPECT_TRUE(log_has(*a, "start: own sign-in (no-record)")) << a->stderr_text();

  // The page mints the family's session from its own access token.
  EXPECT_EQ(invoke("a", "kelto_signin_mint", true)["value"], true);
  EXPECT_EQ(mode("--kelto-signin-state").out, "shared sign-in: signed in\n");

  // A newly started shell opens through the ticket hand-off, already signed in.
  auto b = shell("b");
  ASSERT_TRUE(b) << b.error();
  ASSERT_EQ(loaded("b"), std::pair(start_of("b"), true)) << b->stderr_text();
  EXPECT_TRUE(log_has(*b, "start: shared session \u2192 ticket hand-off")) << b->stderr_text();
  const auto handoffs = host->requests("/api/sso/session");
  ASSERT_EQ(handoffs.size(), 1u);
  EXPECT_TRUE(handoffs[0].query.at("ticket").starts_with("ticket-"));
  EXPECT_EQ(handoffs[0].query.at("next"), "/pages/signin.html?who=b");

  // A shell with shared sign-in off, signed in on its own.
  auto c = shell("c", false);
  ASSERT_TRUE(c) << c.error();
  ASSERT_EQ(loaded("c"), std::pair(start_of("c"), false));
  EXPECT_TRUE(log_has(*c, "start: off")) << c->stderr_text();
  EXPECT_EQ(order("c", {{"login", true}})["value"], true);

  // kelto_signin_forget in one shell: both family shells lose their cookies and go home.
  EXPECT_EQ(invoke("a", "kelto_signin_forget")["value"], true);
  const auto forgotten = Clock::now();
  EXPECT_EQ(loaded("a", 30s), std::pair(start_of("a"), false));
  EXPECT_EQ(loaded("b", 30s), std::pair(start_of("b"), false));
  const auto took = Clock::now() - forgotten;
  std::printf("[ measured ] both shells back on their start address %lld ms after the forget\n",
              static_cast<long long>(std::chrono::duration_cast<Millis>(took).count()));
  // 1.5 s of watching plus the reload, with room for a loaded machine.
  EXPECT_LT(took, 10s);
  EXPECT_TRUE(log_has(*a, "forget: record removed"));
  EXPECT_TRUE(log_has(*b,
                      "signed out elsewhere: clearing this app's cookies and showing the "
                      "sign-in wall"));
  EXPECT_EQ(mode("--kelto-signin-state").out, "shared sign-in: signed out\n");

  // The command-line sign-out does the same.
  EXPECT_EQ(invoke("a", "kelto_signin_mint", true)["value"], true);
  EXPECT_EQ(order("b", {{"login", true}})["value"], true);
  const auto out = mode("--kelto-signout");
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.out, "shared sign-in: signed out (record removed)\n");
  EXPECT_EQ(loaded("a", 30s), std::pair(start_of("a"), false));
  EXPECT_EQ(loaded("b", 30s), std::pair(start_of("b"), false));

  // The shell with the switch off was touched by neither.
  EXPECT_EQ(order("c", json::object())["value"], true);
  EXPECT_TRUE(host->reports("load-c").size() == 1u);
  EXPECT_FALSE(log_has(*c,
                       "signed out elsewhere: clearing this app's cookies and showing the "
                       "sign-in wall"));
}

// Near misses of the flags are no modes: start-up goes on to its window and its sign-in step.
TEST_F(SigninE2E, NearMissesOfTheFlagsStartTheShell) {
  for (const char* flag : {"--KELTO-SIGNOUT", "--kelto-signout=1", "-kelto-signout",
                           "--Kelto-Signin-State", "--kelto-signin-state=yes"}) {
    SCOPED_TRACE(flag);
    auto shell = Child::start({.argv = {KELTO_SHELL_BINARY, flag}, .name = "near-miss"});
    ASSERT_TRUE(shell) << shell.error();
    EXPECT_TRUE(wait_until([&] { return log_has(*shell, "start: own sign-in (no-record)"); }, 60s))
        << shell->stderr_text();
    EXPECT_TRUE(wait_window({.pid = shell->pid()}, 60s).has_value());
    EXPECT_TRUE(shell->running());
    EXPECT_EQ(shell->stdout_text(), "");
    shell->stop();
  }
}

// A shell killed while its job holds the device lock: the next sign-in work of another shell is
// refused while the lock is fresh, takes the abandoned lock once it is 20 s old, and the record
// is whole throughout.
TEST_F(SigninE2E, AShellKilledWhileHoldingTheLock) {
  auto a = shell("a");
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(loaded("a")) << a->stderr_text();
  ASSERT_EQ(invoke("a", "kelto_signin_mint", true)["value"], true);

  const auto dir = shared_signin::signin_dir();
  const auto lock_file = dir.path / shared_signin::LOCK_FILE_NAME;
  const std::string before = mode("--kelto-signin-state").out;
  ASSERT_EQ(before, "shared sign-in: signed in\n");

  // The next mint hangs in its client-session call (longer than no call: the client gives up
  // after 8 s), with the lock held; then the shell is killed outright.
  host->script("/api/sso/client-session", {.status = 200, .body = "{}", .delay = 12s});
  const auto sessions = host->requests("/api/sso/client-session").size();
  ASSERT_TRUE(send_order("a", {{"command", "kelto_signin_mint"}, {"login", true}}));
  ASSERT_TRUE(
      wait_until([&] { return host->requests("/api/sso/client-session").size() > sessions; }, 30s));
  ASSERT_TRUE(std::filesystem::exists(lock_file));
  struct stat st {};
  ASSERT_EQ(::stat(lock_file.c_str(), &st), 0);
  const auto lock_written = std::chrono::system_clock::time_point(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  ASSERT_EQ(::kill(-a->pid(), SIGKILL), 0);
  ASSERT_TRUE(a->wait_exit(30s).has_value());
  host->unscript("/api/sso/client-session");
  EXPECT_TRUE(std::filesystem::exists(lock_file));
  EXPECT_EQ(mode("--kelto-signin-state").out, "shared sign-in: signed in\n");

  // Another shell: its start-up step and its first mint find the lock taken.
  auto b = shell("b");
  ASSERT_TRUE(b) << b.error();
  ASSERT_EQ(loaded("b"), std::pair(start_of("b"), false)) << b->stderr_text();
  EXPECT_TRUE(log_has(*b, "start: own sign-in (busy)")) << b->stderr_text();
  const auto age = [&] { return std::chrono::system_clock::now() - lock_written; };
  if (age() < 15s) {
    EXPECT_EQ(invoke("b", "kelto_signin_mint", true)["error"], "busy");
  }
  EXPECT_EQ(mode("--kelto-signin-state").out, "shared sign-in: signed in\n");

  // Once the lock is 20 s old it counts as abandoned: the next mint takes it and succeeds.
  while (age() < 21s) std::this_thread::sleep_for(200ms);
  EXPECT_EQ(invoke("b", "kelto_signin_mint", true)["value"], true);
  EXPECT_FALSE(std::filesystem::exists(lock_file));
  EXPECT_EQ(mode("--kelto-signin-state").out, "shared sign-in: signed in\n");
}

// With a stored record and a slow service, the window is on screen, its engine already started,
// while the start-up step waits; the first page it loads is still the hand-off, the first entry
// of its history, and the panel arrives signed in.
TEST_F(SigninE2E, TheWindowIsUpWhileTheStartupStepWaitsForTheService) {
  auto a = shell("a");
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(loaded("a")) << a->stderr_text();
  ASSERT_EQ(invoke("a", "kelto_signin_mint", true)["value"], true);
  a->stop();

  // Slower than any window takes to map, faster than the client gives up (8 s).
  host->script("/api/auth/refresh",
               {.status = 200,
                .body = R"({"token":"access-slow","refreshToken":"refresh-slow-0123456789ab"})",
                .delay = 6s});
  const auto tickets = host->requests("/api/sso/ticket").size();
  auto b = shell("b");
  ASSERT_TRUE(b) << b.error();
  ASSERT_TRUE(wait_window({.pid = b->pid()}, 60s).has_value()) << b->stderr_text();
  EXPECT_EQ(host->requests("/api/sso/ticket").size(), tickets)
      << "the window came only after the step";
  EXPECT_TRUE(wait_until(
      [&] {
        const auto children = children_of(b->pid());
        return std::ranges::any_of(children, [](const ChildProcess& child) {
          return child.name.starts_with("WebKitWebProc");
        });
      },
      3s))
      << "no web process while the step waits";
  EXPECT_EQ(host->requests("/api/sso/ticket").size(), tickets)
      << "the web process came only after the step";
  EXPECT_TRUE(host->reports("load-b").empty());

  ASSERT_EQ(loaded("b"), std::pair(start_of("b"), true)) << b->stderr_text();
  EXPECT_TRUE(log_has(*b, "start: shared session \u2192 ticket hand-off")) << b->stderr_text();
  EXPECT_EQ(host->requests("/api/sso/session").size(), 1u);
  const auto reports = host->reports("load-b");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].body["history"], 1) << "the engine's start left an entry behind";
}

}  // namespace
}  // namespace kelto::e2e
