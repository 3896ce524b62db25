// The page commands with the real shell in the sandbox: the self-update from a real page to a
// started installer and the exit, speech through the bridge to the stand-in client, window
// control as the window manager sees it, and extra windows with their labels and access.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "e2e.hpp"

namespace kelto::e2e {
namespace {

using nlohmann::json;

const std::vector<std::pair<std::string, std::string>> k_signin_off = {
    {"KELTO_SHARED_SIGNIN", "0"}};

class PageCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = TestHost::start(host_config({KELTO_PAGE_COMMANDS_PAGES}));
    ASSERT_TRUE(started) << started.error();
    host = std::move(*started);
  }

  static std::string web(std::string_view path) { return https_url(names().web_host, path); }

  // invoke.html running `calls` in order and reporting under `key`.
  static std::string invoke_page(std::string_view host_name, std::string_view key,
                                 const json& calls) {
    return https_url(host_name, "/pages/invoke.html?key=" + percent_encode(key) +
                                    "&calls=" + percent_encode(calls.dump()));
  }

  // The one report of invoke.html under `key`: one {command, ok, value|error} per call.
  json invoke_report(std::string_view key, const Child& shell) {
    auto report = host->wait_report(std::string(key), 90s);
    EXPECT_TRUE(report) << key << ": " << shell.stderr_text();
    return report ? report->body : json();
  }

  std::unique_ptr<TestHost> host;
};

TEST_F(PageCommands, SelfUpdateFromTheRealPageThenTheShellExitsWithZero) {
  const std::size_t tail = 6u << 20;
  auto shell = start_shell({web("/pages/page-commands-update.html?size=" + std::to_string(tail))},
                           k_signin_off);
  ASSERT_TRUE(shell) << shell.error();
  auto transfer = host->wait_report("update-transfer", 120s);
  ASSERT_TRUE(transfer) << shell->stderr_text();
  const json& body = transfer->body;
  ASSERT_TRUE(body.contains("total")) << body.dump();
  const std::uint64_t total = body["total"];
  EXPECT_GT(total, tail);
  EXPECT_TRUE(
      body["path"].get<std::string>().ends_with("/kelto-update/KeltoUpdate1.0.0.14.AppImage"))
      << body["path"];

  // Every chunk's answer is the running count, and every chunk has its event, in order, with its
  // members in the order they were sent.
  const auto& replies = body["replies"];
  const auto& events = body["events"];
  ASSERT_EQ(replies.size(), (total + (1u << 20) - 1) >> 20);
  ASSERT_EQ(events.size(), replies.size()) << events.dump();
  EXPECT_EQ(body["eventKeys"],
            json(std::vector<std::string>(replies.size(), "received,total,percent")));
  for (std::size_t i = 0; i < replies.size(); ++i) {
    const std::uint64_t received = std::min<std::uint64_t>((i + 1) << 20, total);
    EXPECT_EQ(replies[i], received);
    const auto percent = static_cast<int>(std::min(
        100.0, std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0)));
    EXPECT_EQ(events[i], (json{{"received", received}, {"total", total}, {"percent", percent}}));
  }
  const double seconds = body["elapsedMs"].get<double>() / 1000.0;
  const double encode = body["encodeMs"].get<double>() / 1000.0;
  const double mib = static_cast<double>(total) / (1 << 20);
  const double bridge = body["bridgeMs"].get<double>() / 1000.0;
  const double round_trip = body["roundTripMs"].get<double>() / 1000.0;
  std::printf(
      "installer %.2f MiB in %.3f s: %.1f MiB/s through kelto_update_chunk; of that time the "
      "page's base64 encoding %.3f s, carrying the same chunks to no command %.3f s (empty calls "
      "%.3f s), the rest (decoding, writing, the event) %.3f s\n",
      mib, seconds, mib / seconds, encode, bridge, round_trip, seconds - encode - bridge);
  RecordProperty("update_mib_per_s", std::to_string(mib / seconds));

  auto install = host->wait_report("update-install", 60s);
  ASSERT_TRUE(install) << shell->stderr_text();
  EXPECT_EQ(install->body, (json{{"ok", true}, {"value", body["path"]}}));
  EXPECT_EQ(shell->wait_exit(30s), 0) << shell->stderr_text();
  EXPECT_EQ(tool_calls("installer").size(), 1u);
}

TEST_F(PageCommands, SpeechMessagesReachTheClientThroughTheBridge) {
  auto shell = start_shell({web("/pages/page-commands-speech.html")}, k_signin_off);
  ASSERT_TRUE(shell) << shell.error();
  auto report = host->wait_report("speech", 60s);
  ASSERT_TRUE(report) << shell->stderr_text();
  EXPECT_EQ(report->body["pongs"], 1);
  const std::vector<std::vector<std::string>> speaking = {
      {"-r", "50", "-l", "en", "--", "-n hello"},
      {"-r", "-50", "-l", "fa", "--", "سلام"},
  };
  // Each speak request is a waited-for cancel call and a speaking call that is let go.
  ASSERT_TRUE(wait_until([&] { return tool_calls("spd-say").size() >= 4; }, 30s))
      << tool_calls("spd-say").size();
  auto calls = tool_calls("spd-say");
  EXPECT_EQ(std::ranges::count(calls, std::vector<std::string>{"-C"}), 2);
  for (const auto& expected : speaking) {
    EXPECT_EQ(std::ranges::count(calls, expected), 1) << expected.back();
  }
}

// A folder `folder` of programs put first on the shell's PATH: each named program records its
// arguments in <name>.runs beside it and then hangs; `spd-say` hangs only for its cancel call and
// hands every other call to the sandbox's stand-in.
std::vector<std::pair<std::string, std::string>> hanging_helpers(
    const std::string& folder, const std::vector<std::string>& names) {
  const auto dir = test_out_dir() / folder;
  std::filesystem::create_directories(dir);
  for (const auto& name : names) {
    std::ofstream script(dir / name);
    script << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << (dir / (name + ".runs")).native() << "'\n";
    if (name == "spd-say") script << "[ \"$1\" = -C ] || PATH=${PATH#*:} exec spd-say \"$@\"\n";
    script << "exec /bin/sleep 600\n";
    script.close();
    std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
  }
  return {{"KELTO_SHARED_SIGNIN", "0"}, {"PATH", dir.native() + ":" + std::getenv("PATH")}};
}

std::string hanging_runs(const std::string& folder, const std::string& name) {
  std::ifstream in(test_out_dir() / folder / (name + ".runs"));
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(PageCommands, HelperProgramsThatHangDoNotFreezeTheWindow) {
  // The start's registry query and every speech probe hang: the window still comes, and each
  // speech command answers as without a back end.
  {
    const json calls = json::array({
        json::array({"tts_available", json::object()}),
        json::array({"tts_speak", {{"text", "hello"}}}),
        json::array({"tts_stop", json::object()}),
    });
    auto shell = start_shell({invoke_page(names().web_host, "hung-probe", calls)},
                             hanging_helpers("hung-probe", {"reg", "which"}));
    ASSERT_TRUE(shell) << shell.error();
    json results = invoke_report("hung-probe", *shell);
    ASSERT_EQ(results.size(), 3u) << results.dump();
    EXPECT_EQ(results[0]["value"], false) << results.dump();
    EXPECT_EQ(results[1]["error"], "no tts backend") << results.dump();
    EXPECT_EQ(results[2]["ok"], true) << results.dump();
    EXPECT_EQ(hanging_runs("hung-probe", "reg"),
              "query HKCU\\Software\\kelto\\Kelto-insurance-risk /v Installer Language\n");
    EXPECT_EQ(hanging_runs("hung-probe", "which"), "spd-say\nspd-say\nspd-say\n");
    EXPECT_TRUE(tool_calls("spd-say").empty());
  }
  // The probe finds the client, but its cancel call hangs: stop answers, and speaking goes on.
  {
    const json calls = json::array({
        json::array({"tts_stop", json::object()}),
        json::array({"tts_speak", {{"text", "hello"}}}),
    });
    auto shell = start_shell({invoke_page(names().web_host, "hung-cancel", calls)},
                             hanging_helpers("hung-cancel", {"spd-say"}));
    ASSERT_TRUE(shell) << shell.error();
    json results = invoke_report("hung-cancel", *shell);
    ASSERT_EQ(results.size(), 2u) << results.dump();
    EXPECT_EQ(results[0]["ok"], true) << results.dump();
    EXPECT_EQ(results[1]["ok"], true) << results.dump();
    EXPECT_EQ(hanging_runs("hung-cancel", "spd-say"), "-C\n-C\n-r 0 -- hello\n");
    ASSERT_TRUE(wait_until([] { return !tool_calls("spd-say").empty(); }, 30s));
    EXPECT_EQ(tool_calls("spd-say"),
              (std::vector<std::vector<std::string>>{{"-r", "0", "--", "hello"}}));
  }
}

TEST_F(PageCommands, WindowControlAsTheWindowManagerSeesIt) {
  const json calls = json::array({
      json::array({"kelto_window_ctl", {{"op", "size"}, {"width", 900}, {"height", 700}}}),
      json::array({"kelto_window_ctl", {{"op", "frameless"}}}),
      json::array({"kelto_window_ctl", {{"op", "maximise"}}}),
  });
  auto shell = start_shell({invoke_page(names().web_host, "ctl", calls)}, k_signin_off);
  ASSERT_TRUE(shell) << shell.error();
  json results = invoke_report("ctl", *shell);
  ASSERT_EQ(results.size(), 3u) << results.dump();
  EXPECT_EQ(results[0]["ok"], true) << results.dump();
  EXPECT_EQ(results[1]["ok"], true) << results.dump();
  EXPECT_EQ(results[2]["error"], "kelto_window_ctl: unknown op");

  auto window = wait_window({.pid = shell->pid()}, 60s);
  ASSERT_TRUE(window);
  EXPECT_TRUE(wait_until(
      [&] {
        auto g = window_geometry(*window);
        auto s = window_state(*window);
        return g && s && g->width == 900 && g->height == 700 && !s->maximized() && !s->decorated;
      },
      20s))
      << window_geometry(*window)->width << "x" << window_geometry(*window)->height;
  // Centred on the 1600 x 1000 screen on its new size; the frame it had while being centred
  // and then lost moves it by a few pixels at most.
  auto g = window_geometry(*window);
  ASSERT_TRUE(g);
  EXPECT_NEAR(g->x + g->width / 2, 800, 40) << g->x << "," << g->y;
  EXPECT_NEAR(g->y + g->height / 2, 500, 40) << g->x << "," << g->y;
}

TEST_F(PageCommands, FullScreenThenCloseEndsTheShell) {
  const json calls = json::array({
      json::array({"kelto_window_ctl", {{"op", "fullscreen"}}}),
  });
  auto shell = start_shell({invoke_page(names().web_host, "full", calls)}, k_signin_off);
  ASSERT_TRUE(shell) << shell.error();
  json results = invoke_report("full", *shell);
  EXPECT_EQ(results, json::parse(R"([{"command":"kelto_window_ctl","ok":true,"value":null}])"));
  auto window = wait_window({.pid = shell->pid()}, 60s);
  ASSERT_TRUE(window);
  EXPECT_TRUE(wait_until([&] { return window_state(*window)->fullscreen(); }, 20s));
  ASSERT_TRUE(screenshot("fullscreen"));
}

TEST_F(PageCommands, ExtraWindowsByLabelOnTheOwnHostOnly) {
  const std::string extra = invoke_page(
      names().web_host, "extra", json::array({json::array({"tts_available", json::object()})}));
  const std::string game = invoke_page(
      names().web_host, "game", json::array({json::array({"tts_available", json::object()})}));
  const json calls = json::array({
      json::array({"kelto_open_window",
                   {{"url", extra},
                    {"label", "private-extra"},
                    {"title", "Extra One"},
                    {"width", 640},
                    {"height", 480}}}),
      // The same label again only raises that window.
      json::array({"kelto_open_window", {{"url", web("/elsewhere")}, {"label", "private-extra"}}}),
      json::array({"kelto_open_window",
                   {{"url", https_url(names().sibling_host, "/pages/invoke.html")},
                    {"label", "private-foreign"}}}),
      json::array({"kelto_open_window", {{"url", game}}}),
  });
  auto shell = start_shell({invoke_page(names().web_host, "opener", calls)}, k_signin_off);
  ASSERT_TRUE(shell) << shell.error();
  json results = invoke_report("opener", *shell);
  ASSERT_EQ(results.size(), 4u) << results.dump();
  EXPECT_EQ(results[0]["ok"], true) << results.dump();
  EXPECT_EQ(results[1]["ok"], true) << results.dump();
  EXPECT_EQ(results[2]["error"], "kelto_open_window: foreign host refused");
  EXPECT_EQ(results[3]["ok"], true) << results.dump();

  // A "private-*" window may call commands; the "kelto-game" window may call none.
  json extra_results = invoke_report("extra", *shell);
  ASSERT_EQ(extra_results.size(), 1u) << extra_results.dump();
  EXPECT_EQ(extra_results[0]["ok"], true) << extra_results.dump();
  json game_results = invoke_report("game", *shell);
  ASSERT_EQ(game_results.size(), 1u) << game_results.dump();
  EXPECT_EQ(game_results[0]["ok"], false);
  EXPECT_EQ(game_results[0]["error"], "Command tts_available not allowed by ACL");

  auto extra_window = wait_window({.name = "^Extra One$"}, 30s);
  ASSERT_TRUE(extra_window);
  EXPECT_EQ(find_windows({.name = "^Extra One$"}).size(), 1u);
  EXPECT_TRUE(wait_until(
      [&] {
        auto g = window_geometry(*extra_window);
        return g && g->width == 640 && g->height == 480;
      },
      20s));
  EXPECT_TRUE(wait_window({.name = "^Kelto$"}, 30s));
  EXPECT_EQ(find_windows({.pid = shell->pid()}).size(), 3u);
}

}  // namespace
}  // namespace kelto::e2e
