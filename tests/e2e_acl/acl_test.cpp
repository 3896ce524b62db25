// The command access policy with the real shell in the sandbox: one fixed set of calls, made by
// a page in the window "main" on the admitted and the refused origins, by pages in extra windows
// with admitted and refused labels, and by frames inside an admitted page. The call set holds an
// own command, platform queries, platform commands outside the policy, a name in capitals and
// an admitted name that no command answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>

#include "e2e.hpp"

namespace kelto::e2e {
namespace {

using nlohmann::json;

const std::vector<std::pair<std::string, std::string>> k_signin_off = {
    {"KELTO_SHARED_SIGNIN", "0"}};
constexpr std::string_view k_main_title = "Insurance & Risk";
constexpr Millis k_report_wait = 90s;
// Stands for the listener id that an admitted listen call resolves with.
constexpr std::string_view k_event_id = "an event id";

std::string not_allowed(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

// What every page tries, in order.
const json& call_set() {
  static const json calls = json::array({
      json::array({"kelto_window_ctl", {{"op", "front"}}}),
      json::array({"plugin:app|version", json::object()}),
      json::array({"plugin:window|title", json::object()}),
      json::array({"tts_available", json::object()}),
      json::array({"plugin:event|listen", {{"event", "acl-probe"}, {"handler", 1}}}),
      json::array({"plugin:window|close", json::object()}),
      json::array({"plugin:window|set_title", {{"title", "retitled"}}}),
      json::array({"KELTO_WINDOW_CTL", {{"op", "front"}}}),
      json::array({"rimo_set_options", json::object()}),
  });
  return calls;
}

json resolved(std::string_view command, json value) {
  return {{"command", command}, {"ok", true}, {"value", std::move(value)}};
}
json rejected(std::string_view command, std::string error) {
  return {{"command", command}, {"ok", false}, {"error", std::move(error)}};
}

// The outcome of the call set for a caller the policy admits, in a window titled `title`: only
// the platform's close and title setting, which the policy does not list, and the name in
// capitals are refused; rimo_set_options passes and then finds no command.
json admitted(std::string_view title) {
  return json::array({
      resolved("kelto_window_ctl", nullptr),
      resolved("plugin:app|version", "1.0.0"),
      resolved("plugin:window|title", title),
      resolved("tts_available", true),
      resolved("plugin:event|listen", k_event_id),
      rejected("plugin:window|close", not_allowed("plugin:window|close")),
      rejected("plugin:window|set_title", not_allowed("plugin:window|set_title")),
      rejected("KELTO_WINDOW_CTL", not_allowed("KELTO_WINDOW_CTL")),
      rejected("rimo_set_options", "Command rimo_set_options not found"),
  });
}

// The call set and then an own command that also wants the caller to be the own page: the window
// "main" on a page of the web host.
const json& calls_with_own_page() {
  static const json calls = [] {
    json out = call_set();
    out.push_back(json::array({"kelto_app_ready", json::object()}));
    return out;
  }();
  return calls;
}

// `results` of the call set, and then the own-page command's outcome.
json with_own_page(json results, bool own_page) {
  results.push_back(own_page
                        ? resolved("kelto_app_ready", nullptr)
                        : rejected("kelto_app_ready", "ready: not the application's own page"));
  return results;
}

// A caller without access: every call refused with its name as sent.
json refused(const json& calls = call_set()) {
  json out = json::array();
  for (const auto& call : calls) {
    const std::string name = call[0];
    out.push_back(rejected(name, not_allowed(name)));
  }
  return out;
}

// "scheme://host[:port]" as the engine names a page's origin.
std::string origin(std::string_view scheme, std::string_view host, int port) {
  std::string out = std::string(scheme) + "://" + std::string(host);
  if (port != 0 && port != (scheme == "https" ? 443 : 80)) out += ":" + std::to_string(port);
  return out;
}

// pages/invoke.html at `base` ("scheme://host[:port]") running `calls`, reporting under `key`.
std::string invoke_page(std::string_view base, std::string_view key,
                        const json& calls = call_set()) {
  return std::string(base) + "/pages/invoke.html?key=" + percent_encode(key) +
         "&calls=" + percent_encode(calls.dump());
}

class Acl : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = TestHost::start(host_config({KELTO_E2E_ACL_PAGES}));
    ASSERT_TRUE(started) << started.error();
    host = std::move(*started);
  }

  // One more instance of the test host for the build's names, on `port`.
  void start_extra_host(int port, bool tls) {
    HostConfig config = host_config({KELTO_E2E_ACL_PAGES});
    config.port = port;
    config.tls = tls;
    auto started = TestHost::start(config);
    ASSERT_TRUE(started) << started.error();
    extra_hosts.push_back(std::move(*started));
  }

  static std::string web() { return "https://" + names().web_host; }

  // The shell with its main window on `page`, a page of the web host.
  std::optional<Child> shell_on(const std::string& page) {
    auto shell = start_shell({page}, k_signin_off);
    EXPECT_TRUE(shell) << shell.error();
    if (!shell) return std::nullopt;
    return std::move(*shell);
  }

  // The one report under `key`, posted from `expected_origin`; a listener id in it reads as
  // k_event_id.
  json report(std::string_view key, std::string_view expected_origin, const Child& shell) {
    auto got = host->wait_report(key, k_report_wait);
    if (!got) {
      ADD_FAILURE() << "no report " << key << "\n" << shell.stderr_text();
      return json();
    }
    EXPECT_EQ(got->origin, expected_origin) << key << " came from elsewhere";
    json body = std::move(got->body);
    if (!body.is_array()) return body;
    for (auto& result : body) {
      if (result.value("command", "") == "plugin:event|listen" && result.contains("value") &&
          result["value"].is_number_unsigned()) {
        result["value"] = k_event_id;
      }
    }
    return body;
  }

  std::unique_ptr<TestHost> host;
  std::vector<std::unique_ptr<TestHost>> extra_hosts;
};

// ---------------------------------------------------------------- the window "main", by origin

enum class HostName { web, sub, family, sibling };

struct OriginCase {
  const char* name;
  const char* scheme;
  HostName host;
  int port;              // 0: not written in the address
  const char* fragment;  // appended to the page's address
  bool admitted;
  bool own_page;  // the own-page check passes too
};

std::string host_text(HostName host) {
  switch (host) {
    case HostName::web:
      return names().web_host;
    case HostName::sub:
      return names().sub_host;
    case HostName::family:
      return names().family_domain;
    case HostName::sibling:
      return names().sibling_host;
  }
  return {};
}

void PrintTo(const OriginCase& c, std::ostream* out) { *out << c.name; }

class MainWindowOrigin : public Acl, public ::testing::WithParamInterface<OriginCase> {};

TEST_P(MainWindowOrigin, CallsAsThePolicyAllows) {
  const OriginCase& c = GetParam();
  const std::string scheme = c.scheme;
  const std::string name = host_text(c.host);
  const int listening = c.port != 0 ? c.port : (scheme == "https" ? 443 : 80);
  if (scheme != "https" || listening != 443) start_extra_host(listening, scheme == "https");
  if (HasFatalFailure()) return;

  std::string base = scheme + "://" + name;
  if (c.port != 0) base += ":" + std::to_string(c.port);
  const std::string page = invoke_page(base, "calls", calls_with_own_page()) + c.fragment;
  // The shell starts on its own host only; the first page sends the window on.
  auto shell = shell_on(web() + "/pages/acl-go.html?to=" + percent_encode(page));
  ASSERT_TRUE(shell);
  const json results = report("calls", origin(scheme, name, listening), *shell);
  EXPECT_EQ(results, c.admitted ? with_own_page(admitted(k_main_title), c.own_page)
                                : refused(calls_with_own_page()));
}

const OriginCase k_origin_cases[] = {
    {"WebHost", "https", HostName::web, 0, "", true, true},
    {"WebHostPort443WrittenAndFragment", "https", HostName::web, 443, "#part", true, true},
    {"SubDomainOfTheFamily", "https", HostName::sub, 0, "", true, false},
    {"SiblingProductHost", "https", HostName::sibling, 0, "", true, false},
    {"BareFamilyDomain", "https", HostName::family, 0, "", false, false},
    {"WebHostOverPlainHttp", "http", HostName::web, 0, "", false, false},
    {"WebHostPort8443", "https", HostName::web, 8443, "", false, false},
};

INSTANTIATE_TEST_SUITE_P(Origins, MainWindowOrigin, ::testing::ValuesIn(k_origin_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- extra windows, by label

struct LabelCase {
  const char* name;
  const char* label;  // nullptr: none given, the window is "kelto-game"
  int port;           // of the web host page the window opens; 0: not written
  bool admitted;
};

void PrintTo(const LabelCase& c, std::ostream* out) { *out << c.name; }

class ExtraWindowLabel : public Acl, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(ExtraWindowLabel, CallsAsThePolicyAllows) {
  const LabelCase& c = GetParam();
  const std::string title = std::string("Kelto access ") + c.name;
  std::string base = web();
  if (c.port != 0) {
    start_extra_host(c.port, true);
    ASSERT_FALSE(HasFatalFailure());
    base += ":" + std::to_string(c.port);
  }
  json args = {{"url", invoke_page(base, "calls", calls_with_own_page())}, {"title", title}};
  if (c.label != nullptr) args["label"] = c.label;
  const json open = json::array({json::array({"kelto_open_window", args})});
  auto shell = shell_on(invoke_page(web(), "opener", open));
  ASSERT_TRUE(shell);
  EXPECT_EQ(report("opener", web(), *shell), json::array({resolved("kelto_open_window", nullptr)}));
  const json results = report("calls", base, *shell);
  // No extra window is the own page.
  EXPECT_EQ(results,
            c.admitted ? with_own_page(admitted(title), false) : refused(calls_with_own_page()));
  // The calls came from the new window: the main window is still the only other one.
  EXPECT_TRUE(wait_window({.name = "^" + title + "$"}, 30s));
  EXPECT_EQ(find_windows({.pid = shell->pid()}).size(), 2u);
}

const LabelCase k_label_cases[] = {
    {"NoLabelIsKeltoGame", nullptr, 0, false},
    {"KeltoBattleX", "kelto-battle-x", 0, true},
    {"KeltoBattleAlone", "kelto-battle-", 0, true},
    {"PrivateAlone", "private-", 0, true},
    {"PrivateCapitalised", "Private-x", 0, false},
    {"KeltoBattleCapitalised", "Kelto-battle-x", 0, false},
    {"MainWithMore", "main2", 0, false},
    // The window command takes any port of its host; the policy then wants both to match.
    {"PrivateOnPort8443", "private-x", 8443, false},
};

INSTANTIATE_TEST_SUITE_P(Labels, ExtraWindowLabel, ::testing::ValuesIn(k_label_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- frames

// A frame is judged by its own origin, not by the admitted page around it; a sandboxed frame of
// the web host has an opaque origin, which no entry admits.
TEST_F(Acl, FramesAreJudgedByTheirOwnOrigin) {
  start_extra_host(8443, true);
  ASSERT_FALSE(HasFatalFailure());
  const std::string sibling = "https://" + names().sibling_host;
  const std::string port = web() + ":8443";
  const json frames =
      json::array({invoke_page(sibling, "frame-sibling"), invoke_page(port, "frame-port")});
  const json sandboxed = json::array({invoke_page(web(), "frame-sandboxed")});
  auto shell = shell_on(web() + "/pages/acl-frames.html?frames=" + percent_encode(frames.dump()) +
                        "&sandboxed=" + percent_encode(sandboxed.dump()));
  ASSERT_TRUE(shell);
  EXPECT_EQ(report("frame-sibling", sibling, *shell), admitted(k_main_title));
  EXPECT_EQ(report("frame-port", port, *shell), refused());
  EXPECT_EQ(report("frame-sandboxed", "null", *shell), refused());
}

// A frame of another admitted origin inside the own page is not the own page either: the check
// judges the calling frame's origin as well as the web view's address.
TEST_F(Acl, AdmittedFramesInsideTheOwnPageAreNotTheOwnPage) {
  const json calls = json::array({json::array({"kelto_app_ready", json::object()}),
                                  json::array({"kelto_signin_state", json::object()})});
  const json refused_own_page = json::array({
      rejected("kelto_app_ready", "ready: not the application's own page"),
      rejected("kelto_signin_state", "no"),
  });
  const std::string sibling = "https://" + names().sibling_host;
  const std::string sub = "https://" + names().sub_host;
  const json frames =
      json::array({invoke_page(sibling, "own-sibling", calls), invoke_page(sub, "own-sub", calls)});
  auto shell = shell_on(web() + "/pages/acl-frames.html?frames=" + percent_encode(frames.dump()));
  ASSERT_TRUE(shell);
  EXPECT_EQ(report("own-sibling", sibling, *shell), refused_own_page);
  EXPECT_EQ(report("own-sub", sub, *shell), refused_own_page);
}

// ---------------------------------------------------------------- events

// events-frame.html at `base`, listening to `event` and reporting under `key` after `count`.
std::string listening_frame(std::string_view base, std::string_view key, std::string_view event,
                            int count = 1) {
  return std::string(base) + "/pages/events-frame.html?key=" + percent_encode(key) +
         "&event=" + percent_encode(event) + "&count=" + std::to_string(count);
}

// What a listening frame reports: the events it got, each as the text of {event, payload}.
json listened(std::vector<std::string> texts) {
  return {{"listening", true}, {"texts", std::move(texts)}};
}

// A foreign page that frames the panel's page and an admitted frame, and replaces its
// window.frames to catch what is handed to it, gets nothing; the frames that listened get
// the event, and a poll of its own is refused like any of its calls.
TEST_F(Acl, EventsReachOnlyTheFramesThatListened) {
  const std::string foreign = "https://" + names().family_domain;
  const std::string sibling = "https://" + names().sibling_host;
  const json frames = json::array({listening_frame(web(), "panel-frame", "acl-event"),
                                   listening_frame(sibling, "sibling-frame", "acl-event")});
  const std::string top =
      foreign + "/pages/events-foreign.html?frames=" + percent_encode(frames.dump());
  auto shell = shell_on(web() + "/pages/acl-go.html?to=" + percent_encode(top));
  ASSERT_TRUE(shell);
  const json expected = listened({R"({"event":"acl-event","payload":{"for":"listeners","n":1}})"});
  EXPECT_EQ(report("panel-frame", web(), *shell), expected);
  EXPECT_EQ(report("sibling-frame", sibling, *shell), expected)
      << "an admitted frame of another origin gets its events";
  EXPECT_EQ(report("foreign-top", foreign, *shell),
            (json{{"stolen", json::array()},
                  {"poll",
                   {{"status", 400}, {"text", json(not_allowed("plugin:event|listen")).dump()}}}}));
}

// The panel's own listener and an admitted frame of another origin inside it both get the
// update progress, in order, with the members as the shell wrote them.
TEST_F(Acl, ThePanelAndItsAdmittedFrameGetTheProgressInOrder) {
  const std::string sibling = "https://" + names().sibling_host;
  const std::string frame = listening_frame(sibling, "sibling-frame", "kelto://update-progress", 2);
  auto shell = shell_on(web() + "/pages/events-panel.html?frame=" + percent_encode(frame));
  ASSERT_TRUE(shell);
  const std::vector<std::string> progress{
      R"({"event":"kelto://update-progress","payload":{"received":3,"total":6,"percent":50}})",
      R"({"event":"kelto://update-progress","payload":{"received":6,"total":6,"percent":100}})"};
  EXPECT_EQ(report("panel", web(), *shell), (json{{"texts", progress}}));
  EXPECT_EQ(report("sibling-frame", sibling, *shell), listened(progress));
}

}  // namespace
}  // namespace kelto::e2e
