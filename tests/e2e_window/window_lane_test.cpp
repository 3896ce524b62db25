// The real shell's window as it sees itself, on whichever display the sandbox gives: X11 (Xvfb
// with openbox) or Wayland (a headless weston). State is read from inside, through the window
// queries and the page's viewport; on X11 the same cases cross-check that reading against what
// the window manager shows elsewhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "e2e.hpp"

namespace kelto::e2e {
namespace {

using nlohmann::json;

const std::vector<std::pair<std::string, std::string>> k_signin_off = {
    {"KELTO_SHARED_SIGNIN", "0"}};

std::string web(std::string_view path) { return https_url(names().web_host, path); }

// What the page records of a window op that answered at once.
json ctl_answered() { return {{"command", "kelto_window_ctl"}, {"ok", true}, {"value", nullptr}}; }

// pages/window-lane.html running `which`, with more query parameters already encoded.
std::string lane_page(std::string_view which, std::string_view more = "") {
  std::string query = "/pages/window-lane.html?case=" + percent_encode(which);
  if (!more.empty()) query += "&" + std::string(more);
  return web(query);
}

class WindowLane : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = TestHost::start(host_config({KELTO_E2E_WINDOW_PAGES}));
    ASSERT_TRUE(started) << started.error();
    host = std::move(*started);
  }

  // The shell on `address`, and the page's one report under `key`.
  json run_case(std::string_view address, std::string_view key, Millis bound = 90s) {
    auto started = start_shell({std::string(address)}, k_signin_off);
    EXPECT_TRUE(started) << started.error();
    if (!started) return json();
    shell = std::move(*started);
    auto report = host->wait_report(std::string(key), bound);
    EXPECT_TRUE(report) << key << ": " << shell->stderr_text();
    if (!report) return json();
    EXPECT_FALSE(report->body.contains("page_error")) << report->body.dump();
    return report->body;
  }

  std::unique_ptr<TestHost> host;
  std::optional<Child> shell;
};

bool normal_at(const json& state, int width, int height) {
  return state.is_object() && state["maximized"] == false && state["fullscreen"] == false &&
         state["width"] == width && state["height"] == height;
}

// ---------------------------------------------------------------- size after a state

// A size asked for while maximised or full screen is the size the window ends up with, every
// time: the state change that comes back later must not put the old size back.
class SizeFromState : public WindowLane, public ::testing::WithParamInterface<const char*> {};

TEST_P(SizeFromState, HoldsEveryTime) {
  constexpr int runs = 20;
  const std::string from = GetParam();
  json body = run_case(lane_page("size-holds", "from=" + from + "&runs=" + std::to_string(runs)),
                       "size-holds", 280s);
  ASSERT_TRUE(body.contains("results")) << body.dump();
  const auto& results = body["results"];
  ASSERT_EQ(results.size(), std::size_t(runs)) << body.dump();
  int right = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const json& run = results[i];
    EXPECT_EQ(run["into"]["ok"], true) << i << ": " << run.dump();
    EXPECT_EQ(run["entered"], true) << i << ": " << run.dump();
    // The op answers at once, as it always has.
    EXPECT_EQ(run["answer"], ctl_answered()) << i;
    if (normal_at(run["after"], 900, 700)) {
      ++right;
    } else {
      ADD_FAILURE() << "run " << i << " ended as " << run["after"].dump();
    }
  }
  std::printf("%s lane: 900 x 700 from %s right in %d of %d runs\n",
              sandbox().wayland ? "Wayland" : "X11", from.c_str(), right, runs);
  RecordProperty("right_of_" + std::to_string(runs), right);
}

INSTANTIATE_TEST_SUITE_P(Lane, SizeFromState, ::testing::Values("maximize", "fullscreen"));

// ---------------------------------------------------------------- window control

TEST_F(WindowLane, WindowControlAsTheWindowSeesIt) {
  json body = run_case(lane_page("control"), "control");
  ASSERT_TRUE(body.contains("results")) << body.dump();
  const auto& results = body["results"];
  ASSERT_EQ(results.size(), 3u) << body.dump();
  EXPECT_EQ(results[0]["ok"], true) << body.dump();
  EXPECT_EQ(results[1]["ok"], true) << body.dump();
  EXPECT_EQ(results[2]["error"], "kelto_window_ctl: unknown op");
  const json& after = body["after"];
  EXPECT_TRUE(normal_at(after, 900, 700)) << after.dump();
  EXPECT_EQ(after["decorated"], false) << after.dump();
  // The page's viewport is the window's whole inside once it has no frame.
  EXPECT_EQ(after["page"], (json{{"width", 900}, {"height", 700}})) << after.dump();
}

TEST_F(WindowLane, FullScreen) {
  json body = run_case(lane_page("fullscreen"), "fullscreen");
  EXPECT_EQ(body["result"], ctl_answered());
  EXPECT_EQ(body["after"]["fullscreen"], true) << body.dump();
  // The output is 1600 x 1000 in both lanes, and full screen has no frame.
  EXPECT_EQ(body["after"]["page"], (json{{"width", 1600}, {"height", 1000}})) << body.dump();
  ASSERT_TRUE(screenshot("fullscreen"));
}

// What a Wayland client may not do on its own (place itself, take the focus without a token) is
// said in the README; the calls still answer as they are defined to.
TEST_F(WindowLane, FrontAndThePositionQueriesAnswer) {
  json body = run_case(lane_page("front"), "front");
  EXPECT_EQ(body["result"], ctl_answered());
  for (const char* name : {"inner_position", "outer_position"}) {
    const json& answer = body["queries"][name];
    EXPECT_EQ(answer["ok"], true) << name << ": " << answer.dump();
    EXPECT_TRUE(answer["value"].contains("x") && answer["value"].contains("y")) << answer.dump();
  }
  EXPECT_EQ(body["queries"]["is_focused"]["ok"], true) << body.dump();
  // What the display lets the window know of itself, for the lane's log.
  std::printf("%s lane: %s\n", sandbox().wayland ? "Wayland" : "X11",
              body["queries"].dump().c_str());
}

// ---------------------------------------------------------------- extra windows

TEST_F(WindowLane, ExtraWindowsByLabelOnTheOwnHostOnly) {
  auto tts = [](std::string_view key) {
    return web(
        "/pages/invoke.html?key=" + percent_encode(key) + "&calls=" +
        percent_encode(json::array({json::array({"tts_available", json::object()})}).dump()));
  };
  json body = run_case(lane_page("extra", "extra=" + percent_encode(tts("extra")) +
                                              "&game=" + percent_encode(tts("game"))),
                       "extra");
  ASSERT_TRUE(body.contains("results")) << body.dump();
  const auto& results = body["results"];
  ASSERT_EQ(results.size(), 4u) << body.dump();
  EXPECT_EQ(results[0]["ok"], true) << body.dump();
  EXPECT_EQ(results[1]["ok"], true) << body.dump();
  EXPECT_EQ(results[2]["error"], "kelto_open_window: foreign host refused");
  EXPECT_EQ(results[3]["ok"], true) << body.dump();

  // A "private-*" window may call commands; the "kelto-game" window may call none.
  auto extra = host->wait_report("extra", 60s);
  ASSERT_TRUE(extra) << shell->stderr_text();
  EXPECT_EQ(extra->body[0]["ok"], true) << extra->body.dump();
  auto game = host->wait_report("game", 60s);
  ASSERT_TRUE(game) << shell->stderr_text();
  EXPECT_EQ(game->body[0]["error"], "Command tts_available not allowed by ACL");

  const json& windows = body["windows"];
  std::set<std::string> labels;
  for (const auto& [label, _] : windows.items()) labels.insert(label);
  EXPECT_EQ(labels, (std::set<std::string>{"main", "private-extra", "kelto-game"}))
      << windows.dump();
  const json& one = windows["private-extra"];
  EXPECT_EQ(one["title"], "Extra One") << one.dump();
  EXPECT_EQ(one["width"], 640) << one.dump();
  EXPECT_EQ(one["height"], 480) << one.dump();
  EXPECT_EQ(windows["kelto-game"]["title"], "Kelto") << windows.dump();
}

// ---------------------------------------------------------------- gate page

TEST_F(WindowLane, GatePageWhileTheHostIsDownUntilThePanelIsBack) {
  host->stop();
  auto started = start_shell({}, k_signin_off);
  ASSERT_TRUE(started) << started.error();
  shell = std::move(*started);
  // The main window starts maximised on the 1600 x 1000 output in both lanes; the gate page's
  // background fills it away from its centre.
  EXPECT_TRUE(wait_until([&] { return screen_pixel(40, 500) == "srgb(11,18,32)"; }, 60s, 500ms))
      << screen_pixel(40, 500) << "\n"
      << shell->stderr_text();
  ASSERT_TRUE(screenshot("gate-page"));

  ASSERT_TRUE(host->restart());
  const auto back = std::chrono::steady_clock::now();
  auto report = host->wait_report("panel", 60s);
  ASSERT_TRUE(report) << shell->stderr_text();
  EXPECT_EQ(report->body["loaded"], web("/app/insurance-risk?standalone=1&sv=1.0.0.13"));
  // The page retries every 10 s; allow a loaded machine some slack.
  EXPECT_LT(std::chrono::steady_clock::now() - back, 20s);
}

// ---------------------------------------------------------------- desktop entry

// The values of a desktop entry's keys.
std::map<std::string, std::string> desktop_entry(const std::filesystem::path& file) {
  std::map<std::string, std::string> keys;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos && !line.starts_with('#'))
      keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

// A desktop ties a window to its entry by the Wayland app id (the entry's file name without
// ".desktop") or by the X11 class (the entry's StartupWMClass).
TEST_F(WindowLane, TheWindowBelongsToItsDesktopEntry) {
  std::optional<Child> protocol;
  if (sandbox().wayland) {
    // The compositor's own record of what its clients ask for, from before the shell starts.
    auto watching = Child::start({.argv = {"weston-debug", "proto"}});
    ASSERT_TRUE(watching) << watching.error();
    protocol = std::move(*watching);
  }
  json body = run_case(lane_page("identity"), "identity");
  const std::string identifier = body["identifier"];
  // The build's entry before install, which only fills in the program's path.
  const auto entry_file =
      std::filesystem::path(KELTO_DESKTOP_ENTRY_DIR) / (identifier + ".desktop.in");
  ASSERT_TRUE(std::filesystem::exists(entry_file)) << entry_file;
  const auto entry = desktop_entry(entry_file);
  ASSERT_TRUE(entry.contains("StartupWMClass")) << entry_file;

  if (sandbox().wayland) {
    const std::regex set_app_id(R"re(xdg_toplevel@\d+\.set_app_id\("([^"]*)"\))re");
    std::vector<std::string> app_ids;
    wait_until(
        [&] {
          const std::string log = protocol->stdout_text();
          app_ids.clear();
          for (auto it = std::sregex_iterator(log.begin(), log.end(), set_app_id);
               it != std::sregex_iterator(); ++it) {
            app_ids.push_back((*it)[1].str());
          }
          return !app_ids.empty();
        },
        30s);
    ASSERT_FALSE(app_ids.empty()) << protocol->stdout_text().substr(0, 2000);
    for (const auto& app_id : app_ids) EXPECT_EQ(app_id, identifier);
    return;
  }
  const auto window = wait_window({.pid = shell->pid()}, 60s);
  ASSERT_TRUE(window);
  auto wm_class = run_command({"xprop", "-id", *window, "WM_CLASS"});
  ASSERT_TRUE(wm_class && wm_class->exit_code == 0);
  // WM_CLASS(STRING) = "<instance>", "<class>"
  const std::regex pair(R"re(= "([^"]*)", "([^"]*)")re");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(wm_class->out, match, pair)) << wm_class->out;
  EXPECT_EQ(match[2].str(), entry.at("StartupWMClass")) << wm_class->out;
  EXPECT_EQ(match[1].str(), entry.at("StartupWMClass")) << wm_class->out;
}

// The launcher's startup id goes to the window (on X11, its leader window carries it, as the
// startup-notification protocol asks) and to none of the programs the shell starts.
TEST_F(WindowLane, TheLaunchersStartupIdGoesToTheWindowOnly) {
  const std::string id = "kelto-lane-launch-1_TIME4242";
  auto started = start_shell({lane_page("identity")},
                             {{"KELTO_SHARED_SIGNIN", "0"}, {"DESKTOP_STARTUP_ID", id}});
  ASSERT_TRUE(started) << started.error();
  shell = std::move(*started);
  ASSERT_TRUE(host->wait_report("identity", 90s)) << shell->stderr_text();

  const auto children = children_of(shell->pid());
  ASSERT_FALSE(children.empty());
  for (const auto& child : children) {
    std::ifstream file("/proc/" + std::to_string(child.pid) + "/environ");
    const std::string environment((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(environment.find("DESKTOP_STARTUP_ID="), std::string::npos) << child.name;
  }
  if (sandbox().wayland) return;

  const auto window = wait_window({.pid = shell->pid()}, 60s);
  ASSERT_TRUE(window);
  auto leader = run_command({"xprop", "-id", *window, "WM_CLIENT_LEADER"});
  ASSERT_TRUE(leader && leader->exit_code == 0);
  // WM_CLIENT_LEADER(WINDOW): window id # 0x...
  std::smatch match;
  ASSERT_TRUE(std::regex_search(leader->out, match, std::regex("# (0x[0-9a-f]+)"))) << leader->out;
  auto startup = run_command({"xprop", "-id", match[1].str(), "_NET_STARTUP_ID"});
  ASSERT_TRUE(startup && startup->exit_code == 0);
  EXPECT_NE(startup->out.find("\"" + id + "\""), std::string::npos) << startup->out;
}

}  // namespace
}  // namespace kelto::e2e
