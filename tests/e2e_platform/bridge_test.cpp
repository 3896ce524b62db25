// The WebKitGTK backend in the sandbox: the command bridge, the caller's origin as the engine
// reports it, events to page listeners, and window operations from a worker thread, seen by the
// window manager. The probe program runs the platform with a stand-in policy that admits the
// windows "main" and "second" for https pages of the web host (default port) and local assets.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "drop_server.hpp"
#include "e2e.hpp"

namespace kelto::e2e {
namespace {

using nlohmann::json;

// The whole refusal text, compared for equality. Where a test reads a raw reply instead of an
// invoke result, the same text is expected as a JSON string, quotes included, hence the dump()
// calls on it.
const std::string k_not_allowed = "Command test_echo not allowed by ACL";

// Runs one probe process against a test host. Pages talk back by posting reports to the host, read
// with report(). The tests drive the probe through numbered files in the control folder, written
// by act(). The probe's own view, such as calls that reached a command, is read from its stdout.
class ProbeTest : public ::testing::Test {
 protected:
  // The host has to serve before start() runs, since the first windows load their pages from it.
  // It listens on 443 because the policy admits the web host on the default https port.
  void SetUp() override {
    auto started = start_host(443);
    // A fatal failure here makes gtest skip the test body, so tests may use host without a check.
    ASSERT_TRUE(started) << started.error();
    host = std::move(*started);
    control = test_out_dir() / "control";
    // Action numbers start again at 1 in each test. A 1.done left by an earlier test would
    // otherwise be taken at once as the answer to this test's first action.
    std::filesystem::remove_all(control);
    std::filesystem::create_directories(control);
  }

  // The test host with this folder's pages, on `port`.
  static std::expected<std::unique_ptr<TestHost>, std::string> start_host(int port) {
    // Static and free of fixture state, so a test can run a second host next to the member one, as
    // with port 8443. The caller owns the result and has to keep it for as long as pages load from
    // it.
    HostConfig config = host_config();
    config.pages_dir = KELTO_E2E_PLATFORM_PAGES_DIR;
    config.port = port;
    return TestHost::start(config);
  }

  // The key names the report the page sends, so it must differ between pages of one test that are
  // waited for separately. Both values go into the query unescaped: use plain words. Callers may
  // append further parameters, as the listen test does with "&frame=1".
  static std::string page(std::string_view on, std::string_view scenario, std::string_view key) {
    return https_url(
        on, "/pages/bridge.html?scenario=" + std::string(scenario) + "&key=" + std::string(key));
  }

  // Starts the probe with windows (label, address) and waits until it has built them.
  void start(const std::vector<std::pair<std::string, std::string>>& windows,
             const std::string& gate = "", bool manifest = false,
             const std::string& gate_retry = "") {
    std::vector<std::string> argv{KELTO_PLATFORM_PROBE,
                                  "--web-host",
                                  names().web_host,
                                  "--control",
                                  control.string(),
                                  "--report",
                                  https_url(names().web_host, "/__report/")};
    // The optional switches are left out altogether when unset, so the probe sees no empty
    // arguments.
    if (!gate.empty()) argv.insert(argv.end(), {"--gate", gate});
    if (manifest) argv.push_back("--manifest");
    if (!gate_retry.empty()) argv.insert(argv.end(), {"--gate-retry", gate_retry});
    // Three arguments per window, in the order given: {"main", address} becomes --window main
    // address.
    for (const auto& [label, address] : windows)
      argv.insert(argv.end(), {"--window", label, address});
    auto child =
        Child::start({.argv = argv, .env = {{"KELTO_PAGE_CONSOLE", "1"}}, .name = "probe"});
    // ASSERT_TRUE leaves only this helper, not the calling test. The probe member is then still
    // empty, the case output() allows for.
    ASSERT_TRUE(child) << child.error();
    probe.emplace(std::move(*child));
    // Windows exist once this line is out, but their pages may still be loading. Tests that depend
    // on a loaded page wait for its report as well.
    ASSERT_TRUE(wait_output("ready", 60s)) << output();
  }

  // Stdout followed by stderr, not interleaved by time. It is meant for failure messages and for
  // searches where either stream may hold the text.
  std::string output() const {
    return probe ? probe->stdout_text() + probe->stderr_text() : std::string("no probe");
  }

  // Searches the stdout gathered since the probe started, so a line printed before this call
  // counts too. Text on stderr is not seen here, unlike in output().
  bool wait_output(const std::string& needle, Millis timeout) {
    return wait_until([&] { return probe->stdout_text().find(needle) != std::string::npos; },
                      timeout);
  }

  // Lines "call <window> <command> <grant> <from>" of calls that reached a command.
  std::vector<std::string> calls_from(std::string_view from) const {
    std::vector<std::string> found;
    std::istringstream lines(probe->stdout_text());
    for (std::string line; std::getline(lines, line);) {
      // The blank before the key makes it match as the whole last word: "bad" finds "... test_echo
      // remote=host bad" but not a line ending in "notbad".
      if (line.starts_with("call ") && line.ends_with(" " + std::string(from))) {
        found.push_back(line);
      }
    }
    return found;
  }

  // Has the probe's worker thread carry out one action; its answer.
  json act(const json& action) {
    // Counts up before use, so the first action is 1.json and its answer 1.done.
    const int n = ++actions;
    // The action is written under a name without a number and then renamed. The inner scope closes
    // the stream first, which flushes it. A rename within one folder is atomic, so a numbered file
    // appears with its full content or not at all.
    const auto tmp = control / "action.tmp";
    { std::ofstream(tmp) << action.dump(); }
    std::filesystem::rename(tmp, control / (std::to_string(n) + ".json"));
    const auto done = control / (std::to_string(n) + ".done");
    // Actions run one at a time, since this waits for the answer before returning. On a timeout
    // the test is marked failed but goes on with a null value, in which "ok" reads as null, so a
    // comparison with true fails too.
    if (!wait_until([&] { return std::filesystem::exists(done); }, 60s)) {
      ADD_FAILURE() << "no answer to " << action.dump() << "\n" << output();
      return json();
    }
    std::ifstream in(done);
    // With exceptions switched off, text that is not JSON gives a discarded value instead of
    // throwing.
    return json::parse(in, nullptr, false);
  }

  // Also serves as a plain wait where the result is ignored: a missing report still fails the
  // test. Where no report is expected, tests call host->wait_report directly, because a timeout is
  // the good outcome there.
  json report(const std::string& key, Millis timeout = 30s) {
    auto got = host->wait_report(key, timeout);
    if (!got) {
      ADD_FAILURE() << "no report " << key << "\n" << output();
      return json();
    }
    return got->body;
  }

  // Declared before probe, so it is destroyed after it: members go in reverse order, and the
  // server outlives the Child object whose pages use it.
  std::unique_ptr<TestHost> host;
  std::filesystem::path control;
  // Empty until start() has launched the child. The helpers that read stdout dereference it, so
  // they come after start().
  std::optional<Child> probe;
  // Number of the last action sent, which names its files in the control folder.
  int actions = 0;
};

// The shape pages report for a call that failed. A call that succeeded is reported as {"resolved":
// value}, so comparing the whole object also tells the two outcomes apart.
json rejected(std::string text) { return json{{"rejected", std::move(text)}}; }

TEST_F(ProbeTest, InvokeRoundTripsAndRejectsWithExactTexts) {
  start({{"main", page(names().web_host, "roundtrip", "roundtrip")}});
  const json r = report("roundtrip");
  // The text holds quotes, a closing script tag, non-ASCII letters and U+2028, which would come
  // back damaged if pasted into script or HTML without escaping. The parentheses around json{...}
  // are needed: the macro would otherwise split its arguments at the commas inside the braces.
  EXPECT_EQ(r["echo"]["resolved"], (json{{"from", "roundtrip"},
                                         {"text", "a \"quoted\" </script> \u00fc \u2713 \u2028"},
                                         {"n", 5},
                                         {"list", {1, nullptr}}}));
  EXPECT_EQ(r["noargs"], (json{{"resolved", json::object()}}));
  EXPECT_EQ(r["fail"], rejected("boom \"x\" </script>"));
  EXPECT_EQ(r["unknown"], rejected("Command no_such_command not found"));
  EXPECT_EQ(r["argerror"], rejected("invalid args `data` for command `test_size`: invalid type: "
                                    "integer `5`, expected a string"))
      << "the platform's argument error text";
  EXPECT_EQ(r["later"], (json{{"resolved", {{"from", "roundtrip"}, {"v", 7}}}}));
  EXPECT_EQ(r["label"], (json{{"resolved", "main"}}));
  EXPECT_EQ(r["app_name"], (json{{"resolved", "Kelto Probe"}}));
  EXPECT_EQ(r["title"], (json{{"resolved", "probe main"}})) << "answered from GTK";
  EXPECT_EQ(r["menu"], rejected("this shell has no menus"));
  EXPECT_EQ(calls_from("roundtrip").front(),
            "call main test_echo remote=" + names().web_host + " roundtrip");
}

TEST_F(ProbeTest, BadBridgeInputIsRejectedAndTheShellKeepsServing) {
  start({{"main", page(names().web_host, "badinput", "bad")}});
  const json r = report("bad");
  // The outcome of a raw request to the bridge: status 400, readable by the page ("cors"), with
  // the message as a JSON string. The dump() adds the quotes, so the expected text is "the call
  // body is not JSON" with its quote marks.
  auto rejected_raw = [](const std::string& text) {
    return json{{"status", 400}, {"type", "cors"}, {"text", json(text).dump()}};
  };
  EXPECT_EQ(r["notjson"], rejected_raw("the call body is not JSON"));
  EXPECT_EQ(r["notobject"], rejected_raw("the call body is not a JSON object"));
  EXPECT_EQ(r["noname"], rejected_raw("the call names no command"));
  EXPECT_EQ(r["emptyname"], rejected_raw("the call names no command"));
  // The body is sound and names a command here, so the error names that command and comes back as
  // an ordinary rejection, not in the raw form.
  EXPECT_EQ(r["argsarray"], rejected("the arguments of command test_echo are not a JSON object"));
  EXPECT_EQ(r["argsstring"], rejected("the arguments of command test_echo are not a JSON object"));
  // Together with the megabyte case this brackets the limit: a body over 4 MiB is turned away,
  // while one with 1 << 20 = 1048576 characters of data gets through.
  EXPECT_EQ(r["huge"], rejected_raw("the call body is larger than 4 MiB"));
  EXPECT_EQ(r["get"], (json{{"error", "TypeError: Load failed"}}))
      << "the command scheme serves nothing";
  // Shows that the bridge still answers after the bad input.
  EXPECT_EQ(r["after"], (json{{"resolved", {{"from", "bad"}, {"still", "serving"}}}}));
  EXPECT_EQ(r["megabyte"], (json{{"resolved", {{"length", 1 << 20}}}}));
  // Counts lines that end in this key. The megabyte call reaches a command too, so its line must
  // not end in "bad" for the count to be one.
  EXPECT_EQ(calls_from("bad").size(), 1u) << "only the sound call reached a command\n" << output();
}

// An http server for the web host's name on port 80: the same page over plain http.
class PlainHttp {
 public:
  PlainHttp() {
    // The page reports to the usual https host, so the result is read with report("plain-http").
    // That post crosses origins; the text/plain type keeps it a simple request that needs no CORS
    // preflight. A page without the shell object reports that instead of a call, which the test
    // would see as a mismatch.
    server_.Get("/plain", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "<!doctype html><script>"
          "const shell = window.__KELTO_SHELL__;"
          "const report = (v) => fetch('https://" +
              names().web_host +
              "/__report/plain-http', "
              "{method: 'POST', mode: 'cors', headers: {'Content-Type': 'text/plain'},"
              " body: JSON.stringify(v)});"
              "if (!shell) report({shell: 'undefined'}); else "
              "shell.invoke('test_echo', {from: 'plain-http'}).then("
              "(v) => report({call: {resolved: v}}), (e) => report({call: {rejected: String(e)}}));"
              "</script>",
          "text/html");
    });
    // Binding happens on the constructing thread, so bound() has its final value as soon as the
    // constructor returns. Serving blocks and therefore gets its own thread, started only if the
    // port was obtained.
    bound_ = server_.bind_to_port("127.0.0.1", 80);
    if (bound_) thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PlainHttp() {
    // stop() makes the serving call return, and only then can the join finish. A std::thread
    // destroyed while still joinable ends the process. After a failed bind there is no thread to
    // join.
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  bool bound() const { return bound_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  bool bound_ = false;
};

TEST_F(ProbeTest, PagesThatAreNotAdmittedAreRefused) {
  PlainHttp http;
  ASSERT_TRUE(http.bound());
  // Serves the same pages under the same host name, so that the port is the one difference from
  // the admitted address. It has to live until the "port" report is in.
  auto port_host = start_host(8443);
  ASSERT_TRUE(port_host) << port_host.error();

  // Each window breaks one condition of the policy: main has another host, second has plain http,
  // and the third has a label that is not admitted although its page is the trusted one. The wrong
  // port follows below.
  start({{"main", page(names().sibling_host, "refused", "other-host")},
         {"second", "http://" + names().web_host + "/plain"},
         {"refused", page(names().web_host, "refused", "label")}});
  const json other_host = report("other-host");
  EXPECT_EQ(other_host["origin"], "https://" + names().sibling_host);
  EXPECT_EQ(other_host["call"], rejected(k_not_allowed));
  EXPECT_EQ(other_host["listen"], rejected("Command plugin:event|listen not allowed by ACL"));
  EXPECT_EQ(report("plain-http")["call"], rejected(k_not_allowed));
  EXPECT_EQ(report("label")["call"], rejected(k_not_allowed));

  // Uses the admitted label main with the admitted host and scheme, which leaves the port as the
  // reason for the refusal.
  act({{"op", "navigate"},
       {"label", "main"},
       {"url",
        "https://" + names().web_host + ":8443/pages/bridge.html?scenario=refused&key=port"}});
  const json port = report("port");
  EXPECT_EQ(port["origin"], "https://" + names().web_host + ":8443");
  EXPECT_EQ(port["call"], rejected(k_not_allowed));

  // The page's view is not enough: a command could run and its answer still be reported as
  // refused. The probe's log shows that none of these calls reached one.
  for (const char* from : {"other-host", "plain-http", "label", "port"}) {
    EXPECT_TRUE(calls_from(from).empty()) << from << "\n" << output();
  }
  // Local content is admitted as local, not as some remote origin.
  act({{"op", "navigate"}, {"label", "second"}, {"url", "kelto://localhost/index.html"}});
  EXPECT_TRUE(wait_output("call second test_echo local -", 60s)) << output();
}

TEST_F(ProbeTest, PagesCannotPassThemselvesOffAsTheTrustedOrigin) {
  // The trusted page the "pending" scenario navigates to answers after 5 s.
  host->script("/api/sso/session", ScriptedReply{.status = 200,
                                                 .body = "<!doctype html><p>slow</p>",
                                                 .content_type = "text/html",
                                                 .delay = std::chrono::milliseconds(5000)});
  // The first window is the trusted page with frames in it; the second is a page of the sibling
  // host that tries to speak for the trusted origin.
  start({{"main", page(names().web_host, "iframes", "top")},
         {"second", page(names().sibling_host, "forge", "forge")}});
  EXPECT_EQ(report("top")["call"], (json{{"resolved", {{"from", "top"}}}}));
  const json foreign = report("iframe-foreign");
  EXPECT_EQ(foreign["origin"], "https://" + names().sibling_host);
  // The frame sits in the trusted page in an admitted window, yet it is judged by its own origin,
  // not by that of the top page.
  EXPECT_EQ(foreign["call"], rejected(k_not_allowed));
  EXPECT_EQ(report("iframe-same")["call"], (json{{"resolved", {{"from", "iframe-same"}}}}))
      << "a same-origin frame is the trusted origin";

  const json forge = report("forge");
  // These replies are read raw, so the refusal is compared as a JSON string. The "plain" call
  // below goes through the normal path and yields the bare text.
  EXPECT_EQ(forge["header"]["text"], json(k_not_allowed).dump()) << forge.dump();
  EXPECT_EQ(forge["body_origin"]["text"], json(k_not_allowed).dump()) << forge.dump();
  // A page cannot read an opaque reply, so this only shows that the request gave nothing away.
  // Whether it reached a command is settled by the log check at the end.
  EXPECT_EQ(forge["nocors"]["type"], "opaque") << forge.dump();
  EXPECT_EQ(forge["plain"], rejected(k_not_allowed));

  act({{"op", "navigate"},
       {"label", "second"},
       {"url", page(names().sibling_host, "pending", "pending")}});
  // The engine cancels a page's requests once it navigates away: the call gets no answer but
  // a failed load, and reaches no command.
  const json pending = report("pending");
  // Checks just that no answer arrived, since the wording of the failed load is not part of the
  // rule.
  EXPECT_FALSE(pending["call"].contains("resolved")) << pending.dump();

  for (const char* from : {"iframe-foreign", "forge", "pending"}) {
    EXPECT_TRUE(calls_from(from).empty()) << from << "\n" << output();
  }
}

// The application's own access policy on the origins the engine reports: the web host, the
// sibling product and sub-domains of the family's domain, on https and the default port, in
// the windows "main", "kelto-battle-*" and "private-*".
TEST_F(ProbeTest, TheManifestPolicyJudgesTheEngineReportedOrigins) {
  auto port_host = start_host(8443);
  ASSERT_TRUE(port_host) << port_host.error();
  // The first three windows pair an admitted label with an admitted origin. "kelto-game" has the
  // trusted page but a label outside the patterns, and the last one loads the bare family domain,
  // which is not one of its sub-domains.
  start({{"main", page(names().web_host, "policy", "web")},
         {"kelto-battle-1", page(names().sibling_host, "policy", "sibling")},
         {"private-x", page(names().sub_host, "policy", "sub")},
         {"kelto-game", page(names().web_host, "policy", "game")},
         {"second", page(names().family_domain, "policy", "bare")}},
        "", true);
  // Admitted: the core's app group answers, an own command without a handler is not found,
  // and a name the policy does not list stays refused.
  const json admitted{{"ready", rejected("Command kelto_app_ready not found")},
                      {"echo", rejected(k_not_allowed)}};
  // For kelto_app_ready the two outcomes differ in wording: "not allowed" here against "not found"
  // above. The policy therefore decides before the handler is looked up, and a refused page does
  // not learn whether a handler exists.
  auto refused = json{{"name", rejected("Command plugin:app|name not allowed by ACL")},
                      {"ready", rejected("Command kelto_app_ready not allowed by ACL")},
                      {"echo", rejected(k_not_allowed)}};
  for (const char* key : {"web", "sibling", "sub"}) {
    json r = report(key);
    // The name's value is not fixed here, only that the call succeeded. It is removed together
    // with the origin, and the rest must then match as a whole, so an unexpected extra field fails
    // as well.
    EXPECT_TRUE(r["name"].contains("resolved")) << key << ": " << r.dump();
    r.erase("origin");
    r.erase("name");
    EXPECT_EQ(r, admitted) << key;
  }
  for (const char* key : {"game", "bare"}) {
    json r = report(key);
    r.erase("origin");
    EXPECT_EQ(r, refused) << key;
  }
  act({{"op", "navigate"},
       {"label", "main"},
       {"url",
        "https://" + names().web_host + ":8443/pages/bridge.html?scenario=policy&key=port"}});
  json port = report("port");
  EXPECT_EQ(port["origin"], "https://" + names().web_host + ":8443");
  port.erase("origin");
  EXPECT_EQ(port, refused);
}

TEST_F(ProbeTest, AlternateHtmlDocumentsCanCallNothing) {
  // The gate is switched on for the window main, with the address its page goes back to. Reports
  // under "first", "gate" and "retried" thus tell which document is showing.
  start({{"main", page(names().web_host, "refused", "first")}}, "main", false,
        page(names().web_host, "refused", "retried"));
  EXPECT_EQ(report("first")["call"], (json{{"resolved", {{"from", "first"}}}}));
  struct Case {
    std::string address;
    int status;
  };
  // The address that fails and the status the gate page should be given for it. The third row
  // reaches a running server whose certificate does not cover the name localhost.
  const std::vector<Case> cases{
      {"https://nowhere.invalid/", 13},                // host name not resolved
      {"https://" + names().web_host + ":8444/", 12},  // cannot connect
      {"https://localhost/", 1},                       // certificate names another host
      {"kelto-ipc://localhost/invoke", 0},             // the command scheme serves nothing
  };
  for (const auto& c : cases) {
    const json navigate{{"op", "navigate"}, {"label", "main"}, {"url", c.address}};
    act(navigate);
    json gate;
    if (c.status != 1) {
      gate = report("gate");
    } else {
      // On a loaded machine WebKit now and then reports a cross-site load that fails its TLS
      // check as cancelled (14), which rightly shows no gate page: that row is asked again.
      for (int attempt = 1;; ++attempt) {
        // Waits 20 s instead of the usual 30, as this may run three times.
        if (auto got = host->wait_report("gate", 20s)) {
          gate = got->body;
          break;
        }
        // Asks again only if the log shows a cancelled load of this very address. Without that
        // line, or after the third attempt, the missing gate page is a real failure. The gate
        // value then stays null and fails the comparison below too.
        if (attempt == 3 ||
            output().find("navigation-failed 14 " + c.address) == std::string::npos) {
          ADD_FAILURE() << "no gate report for " << c.address << "\n" << output();
          break;
        }
        act(navigate);
      }
    }
    // The gate page does have the shell object, so the refusal comes from the policy and not from
    // a missing bridge.
    EXPECT_EQ(gate, (json{{"status", c.status}, {"shell", true}, {"rejected", k_not_allowed}}))
        << c.address;
    // The gate page's own navigation brings the trusted page back, which may call again.
    EXPECT_EQ(report("retried")["call"], (json{{"resolved", {{"from", "retried"}}}})) << c.address;
  }
  EXPECT_EQ(calls_from("-").size(), 0u) << output();

  // A load that a new navigation interrupts is cancelled (14): no gate page for it.
  host->script("/api/sso/session", ScriptedReply{.status = 200,
                                                 .body = "<!doctype html><p>slow</p>",
                                                 .content_type = "text/html",
                                                 .delay = std::chrono::milliseconds(5000)});
  const std::string slow = https_url(names().web_host, "/api/sso/session?ticket=t&next=/");
  act({{"op", "navigate"}, {"url", slow}});
  // The first load has to be under way before the next navigation is sent, or there would be
  // nothing to interrupt. The 5 s delay of the scripted reply leaves time for that.
  ASSERT_TRUE(wait_until([&] { return host->requests("/api/sso/session").size() == 1; }, 30s));
  act({{"op", "navigate"}, {"url", page(names().web_host, "refused", "after")}});
  EXPECT_EQ(report("after")["call"], (json{{"resolved", {{"from", "after"}}}}));
  EXPECT_TRUE(wait_output("navigation-failed 14 " + slow, 10s)) << output();
  // A short wait is enough: the next page has already loaded and the cancellation is in the log by
  // now.
  EXPECT_FALSE(host->wait_report("gate", 1s));
}

// The status the gate stand-in shows for each way a host fails to give a page.
TEST_F(ProbeTest, ErrorRepliesDroppedAndSilentHostsAreUnsuccessfulNavigations) {
  const std::string retry = page(names().web_host, "refused", "retried");
  start({{"main", page(names().web_host, "refused", "first")}}, "main", false, retry);
  // Lets the first page finish, so that its load is not interrupted by the first navigation of the
  // table.
  ASSERT_TRUE(host->wait_report("first", 60s)) << output();
  using Drop = DropServer::Drop;
  struct Dropping {
    Drop drop;
    int port;
  };
  const Dropping dropping[] = {{Drop::close_at_once, 8451},
                               {Drop::reset_at_once, 8452},
                               {Drop::close_after_request, 8453},
                               {Drop::reset_after_request, 8454}};
  // Holds the servers until the test ends, since the table below is worked through only after they
  // have all started.
  std::vector<std::unique_ptr<DropServer>> droppers;
  for (const auto& d : dropping) {
    // Every way of dropping has its own port, so the address alone selects the failure. The
    // servers get the sandbox's certificate and key, which the two kinds that wait for a request
    // need to complete the handshake.
    auto started = DropServer::start(d.port, d.drop, sandbox().cert, sandbox().key);
    ASSERT_TRUE(started) << started.error();
    droppers.push_back(std::move(*started));
  }
  const auto on_port = [](int port) {
    return "https://" + names().web_host + ":" + std::to_string(port) + "/";
  };
  struct Case {
    std::string address;
    int status;
    const char* what;
  };
  // Error replies with a body give status 0, except 401 and 407, which have their own values. The
  // dropped connections differ by how far they got: before the handshake was done 8, after the
  // request 9 for a close and 10 for a reset.
  const Case cases[] = {
      {https_url(names().web_host, "/status/404"), 0, "not found"},
      {https_url(names().web_host, "/status/503"), 0, "down for maintenance"},
      {https_url(names().web_host, "/status/500"), 0, "server error"},
      {https_url(names().web_host, "/status/401"), 17, "credentials required"},
      {https_url(names().web_host, "/status/407"), 18, "proxy credentials required"},
      // The engine says of both that the server speaks no TLS.
      {on_port(8451), 8, "closed before the handshake"},
      {on_port(8452), 8, "reset during the handshake"},
      {on_port(8453), 9, "closed with no reply"},
      {on_port(8454), 10, "reset with no reply"},
  };
  for (const auto& c : cases) {
    act({{"op", "navigate"}, {"label", "main"}, {"url", c.address}});
    auto gate = host->wait_report("gate", 30s);
    // Fatal, like the wait for "retried" below: if a row is missed, later rows could pick up its
    // late reports and compare them with the wrong status.
    ASSERT_TRUE(gate) << c.what << "\n" << output();
    EXPECT_EQ(gate->body["status"], c.status) << c.what << "\n" << output();
    ASSERT_TRUE(host->wait_report("retried", 30s)) << c.what;
  }
}

TEST_F(ProbeTest, AHostThatNeverAnswersTimesOutButASlowAnswerIsWaitedFor) {
  start({{"main", page(names().web_host, "refused", "first")}}, "main");
  ASSERT_TRUE(host->wait_report("first", 60s)) << output();
  const std::string panel = https_url(names().web_host, "/app/insurance-risk");

  host->script("/app/insurance-risk", {.stall = true});
  // Taken before the navigation is asked for, so the measured time can only be longer than the
  // engine's own wait, never shorter.
  const auto asked = std::chrono::steady_clock::now();
  act({{"op", "navigate"}, {"label", "main"}, {"url", panel}});
  auto gate = host->wait_report("gate", 60s);
  ASSERT_TRUE(gate) << output();
  EXPECT_EQ(gate->body["status"], 7);
  // Not before the reply's time is up.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 29s);

  // Headers at once, the page's end (with its report) after 40 s: longer than the bound.
  const std::string slow_page =
      "<!doctype html><title>slow</title><p>" + std::string(4096, '.') +
      "</p><script>fetch('https://" + names().web_host +
      "/__report/slow', {method: 'POST', mode: 'cors', body: 'done'});</script>";
  // The same address now answers, but takes 40 s to complete. It reports from a script at its very
  // end, so a "slow" report proves that the whole page arrived. The time limit thus covers the
  // wait for the reply to begin, not the length of the transfer.
  host->script("/app/insurance-risk",
               {.body = slow_page, .content_type = "text/html", .dribble = 40s});
  act({{"op", "navigate"}, {"label", "main"}, {"url", panel}});
  // 90 s leaves room for the 40 s transfer and the report after it.
  EXPECT_TRUE(host->wait_report("slow", 90s)) << output();
  EXPECT_FALSE(host->wait_report("gate", 1s)) << output();
}

TEST_F(ProbeTest, ErrorRepliesOfFramesAndSubresourcesAreNoNavigationFailure) {
  start({{"main", https_url(names().web_host, "/pages/subresource-errors.html")}}, "main");
  ASSERT_TRUE(host->wait_report("subresources", 60s)) << output();
  // The page's own report is already in, so its failing parts have been tried; three more seconds
  // catch a late gate page. The log is searched too, as a failure could be noted without a gate
  // page being shown.
  EXPECT_FALSE(host->wait_report("gate", 3s)) << output();
  EXPECT_EQ(output().find("navigation-failed"), std::string::npos) << output();
}

TEST_F(ProbeTest, ListenReceivesNativeEventsInEveryListeningWindow) {
  // The extra parameter gives the main page a frame that listens as well and reports under
  // "main-frame". The third window has the trusted page but a label the policy refuses.
  start({{"main", page(names().web_host, "listen", "main") + "&frame=1"},
         {"second", page(names().web_host, "listen", "second")},
         {"refused", page(names().web_host, "listen", "refused")}});
  EXPECT_EQ(report("main"), (json{{"listening", true}, {"unlisten", {{"resolved", nullptr}}}}));
  EXPECT_EQ(report("main-frame"),
            (json{{"listening", true}, {"unlisten", {{"resolved", nullptr}}}}));
  EXPECT_EQ(report("second"), (json{{"listening", true}, {"unlisten", {{"resolved", nullptr}}}}));
  EXPECT_EQ(report("refused"), (json{{"listening", false},
                                     {"error", "Command plugin:event|listen not allowed by ACL"}}));

  // Characters that are special in script or HTML: a closing script tag, U+2028, both quote marks
  // and a backslash. They must arrive unchanged in the listener.
  const json payload{{"n", 1}, {"text", "</script>\u2028\"'\\ \u00e9"}, {"list", {true, nullptr}}};
  EXPECT_EQ(act({{"op", "emit"}, {"event", "test-event"}, {"payload", payload}})["ok"], true);
  // Compared as a whole, so listeners must be handed these two fields and nothing more.
  const json expected{{"event", "test-event"}, {"payload", payload}};
  EXPECT_EQ(report("main-event"), expected);
  EXPECT_EQ(report("second-event"), expected);
  EXPECT_EQ(report("main-frame-event"), expected) << "a listening frame of the page has it too";
  EXPECT_EQ(host->reports("main-event").size(), 1u) << "once per listener";
  // The two windows have had it; the others would have sent theirs by now.
  EXPECT_FALSE(host->wait_report("refused-event", 2s));
  // Checked after the 2 s wait above, so that late reports count as well.
  EXPECT_TRUE(host->reports("main-unlistened").empty());
  EXPECT_TRUE(host->reports("second-unlistened").empty());
  // A name with a blank and an exclamation mark is turned down with ok false, and the worker still
  // answers.
  EXPECT_FALSE(act({{"op", "emit"}, {"event", "bad name!"}})["ok"].get<bool>());
}

TEST_F(ProbeTest, ClearingBrowsingDataComesBeforeTheNextNavigation) {
  start({{"main", page(names().web_host, "storage", "s1")}});
  // The page reports what it finds before it stores its own values: nothing on the first visit,
  // "v" and "c=1" on the second. The second visit shows that storage does persist, without which
  // the empty result after the clearing would prove nothing.
  EXPECT_EQ(report("s1"), (json{{"local", nullptr}, {"cookie", ""}}));
  act({{"op", "navigate"}, {"url", page(names().web_host, "storage", "s2")}});
  EXPECT_EQ(report("s2"), (json{{"local", "v"}, {"cookie", "c=1"}}));
  // Asked at once after the clearing: the navigation waits for it.
  EXPECT_EQ(act({{"op", "clear"}})["ok"], true);
  act({{"op", "navigate"}, {"url", page(names().web_host, "storage", "s3")}});
  // If the navigation overtook the clearing, this visit would still find "v" and "c=1".
  EXPECT_EQ(report("s3"), (json{{"local", nullptr}, {"cookie", ""}}));
}

TEST_F(ProbeTest, FocusChangesReachWindowListeners) {
  start({{"main", page(names().web_host, "refused", "m")},
         {"second", page(names().web_host, "refused", "s")}});
  // The results are not used: the calls just wait until both pages have loaded, so that focus is
  // moved between finished windows.
  report("m");
  report("s");
  // The anchors make the pattern match the whole title, so a window with a longer title is not
  // picked by mistake.
  const auto second = wait_window({.name = "^probe second$"}, 60s);
  ASSERT_TRUE(second) << output();
  EXPECT_EQ(act({{"op", "focus"}, {"label", "second"}})["ok"], true);
  // Asks the window system, not the probe, so the focus change is seen from outside as well as by
  // the listener.
  EXPECT_TRUE(wait_until([&] { return active_window() == second; }, 30s));
  EXPECT_TRUE(wait_output("focus second in", 30s)) << output();
  EXPECT_EQ(act({{"op", "focus"}, {"label", "main"}})["ok"], true);
  EXPECT_TRUE(wait_output("focus second out", 30s)) << output();
  EXPECT_TRUE(wait_output("focus main in", 30s)) << output();
  EXPECT_EQ(act({{"op", "snapshot"}, {"label", "main"}})["value"]["focused"], true);
  EXPECT_EQ(act({{"op", "close"}, {"label", "second"}})["ok"], true);
  EXPECT_TRUE(wait_output("destroyed second", 30s)) << output();
  // The loop ends with the last window, not with the first one that is closed.
  EXPECT_TRUE(probe->running()) << "one window is left";
}

TEST_F(ProbeTest, WithoutADisplayTheRunFails) {
  // Launched directly, because start() would wait for a "ready" line that cannot come here. Both
  // variables are removed, as GTK could otherwise open the display named by the one that is left.
  auto child = Child::start({.argv = {KELTO_PLATFORM_PROBE, "--web-host", names().web_host,
                                      "--window", "main", "asset:index.html"},
                             .unset_env = {"DISPLAY", "WAYLAND_DISPLAY"},
                             .name = "probe-no-display"});
  ASSERT_TRUE(child) << child.error();
  const auto exit = child->wait_exit(30s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(*exit, 1);
  EXPECT_NE(child->stderr_text().find("probe: cannot open the display"), std::string::npos)
      << child->stderr_text();
}

TEST_F(ProbeTest, WindowsBuiltFromAWorkerThreadKeepTheirVisibleAndFocusedFlags) {
  start({{"main", page(names().web_host, "refused", "m")}});
  report("m");
  const auto main = wait_window({.name = "^probe main$"}, 60s);
  ASSERT_TRUE(main) << output();
  // The flags are judged by whether focus moves away from main, so main has to hold it first.
  ASSERT_TRUE(wait_until([&] { return active_window() == main; }, 30s));

  EXPECT_EQ(act({{"op", "build"},
                 {"label", "second"},
                 {"title", "probe hidden"},
                 {"visible", false},
                 {"url", page(names().web_host, "refused", "hidden")}})["value"],
            "second");
  EXPECT_EQ(report("hidden")["call"], (json{{"resolved", {{"from", "hidden"}}}}))
      << "a hidden window's page runs all the same";
  // Checked after the page's report, when the window has long been built; its absence is then due
  // to the flag and not to a slow start.
  EXPECT_TRUE(find_windows({.name = "^probe hidden$"}).empty());
  EXPECT_EQ(act({{"op", "snapshot"}, {"label", "second"}})["value"]["visible"], false);
  EXPECT_EQ(act({{"op", "show"}, {"label", "second"}})["ok"], true);
  EXPECT_TRUE(wait_window({.name = "^probe hidden$"}, 30s));

  // Showing the other window may have moved the focus. It is put back on main so that the next
  // window starts from a known state.
  EXPECT_EQ(act({{"op", "focus"}, {"label", "main"}})["ok"], true);
  ASSERT_TRUE(wait_until([&] { return active_window() == main; }, 30s));
  EXPECT_EQ(act({{"op", "build"},
                 {"label", "private-quiet"},
                 {"title", "probe quiet"},
                 {"focused", false},
                 {"url", page(names().web_host, "refused", "quiet")}})["ok"],
            true);
  report("quiet");
  ASSERT_TRUE(wait_window({.name = "^probe quiet$"}, 30s));
  // Read once without polling, which is sound because the window is already visible and its page
  // has run.
  EXPECT_EQ(active_window(), main) << "an unfocused window does not take the focus";
  // The whole answer is compared: a label that is in use gives an error and no second window.
  EXPECT_EQ(act({{"op", "build"}, {"label", "second"}, {"url", page(names().web_host, "x", "x")}}),
            (json{{"ok", false}, {"error", "a window with label `second` already exists"}}));
}

TEST_F(ProbeTest, AnExitRequestEndsTheLoopWithItsCode) {
  start({{"main", page(names().web_host, "refused", "e")}});
  report("e");
  EXPECT_EQ(act({{"op", "exit"}, {"code", 3}})["ok"], true);
  const auto exit = probe->wait_exit(30s);
  ASSERT_TRUE(exit) << output();
  EXPECT_EQ(*exit, 3);
  // The process has ended, but its last output may still be on its way through the pipe, hence the
  // short wait.
  EXPECT_TRUE(wait_output("exit 3", 5s)) << output();
}

TEST_F(ProbeTest, WindowOperationsFromAWorkerThreadReachTheWindowManager) {
  start({{"main", page(names().web_host, "refused", "ops")}});
  report("ops");
  const auto window = wait_window({.name = "^probe main$"}, 60s);
  ASSERT_TRUE(window) << output();
  // The window manager applies changes some time after the action has been answered, so each state
  // is polled for up to 30 s. A state that cannot be read counts as not reached yet.
  auto state_is = [&](auto predicate) {
    return wait_until(
        [&] {
          auto state = window_state(*window);
          return state && predicate(*state);
        },
        30s);
  };

  // Read with a separate X client, so this checks the properties set on the real window and not
  // what the probe believes it has set.
  auto hints =
      run_command({"xprop", "-id", *window, "WM_NORMAL_HINTS", "_NET_WM_ICON", "WM_CLASS"});
  ASSERT_TRUE(hints);
  EXPECT_NE(hints->out.find("WM_CLASS(STRING) = \"kelto_platform_probe\""), std::string::npos)
      << hints->out;
  EXPECT_NE(hints->out.find("minimum size: 300 by 200"), std::string::npos) << hints->out;
  EXPECT_NE(hints->out.find("Icon (2 x 2)"), std::string::npos) << hints->out;
  EXPECT_EQ(window_title(*window), "probe main");

  EXPECT_EQ(act({{"op", "size"}, {"width", 640}, {"height", 480}})["ok"], true);
  EXPECT_TRUE(wait_until(
      [&] {
        auto g = window_geometry(*window);
        return g && g->width == 640 && g->height == 480;
      },
      30s));
  // Comes after the resize has been seen, because the centred position depends on the size.
  EXPECT_EQ(act({{"op", "center"}})["ok"], true);
  auto screen = run_command({"xdotool", "getdisplaygeometry"});
  ASSERT_TRUE(screen);
  int screen_width = 0, screen_height = 0;
  // Both numbers must be read, or the centre below would be worked out from zeros.
  ASSERT_EQ(std::sscanf(screen->out.c_str(), "%d %d", &screen_width, &screen_height), 2);
  EXPECT_TRUE(wait_until(
      [&] {
        // Compares the middle of the window with that of the screen. On a screen 1280 wide, a
        // window of 640 belongs at x = 320: 320 + 320 - 640 = 0, within the 10 pixels allowed.
        auto g = window_geometry(*window);
        // The frame's title bar shifts the client area a little down.
        return g && std::abs(g->x + g->width / 2 - screen_width / 2) <= 10 &&
               std::abs(g->y + g->height / 2 - screen_height / 2) <= 40;
      },
      30s))
      << screen->out;
  EXPECT_EQ(act({{"op", "maximize"}})["ok"], true);
  EXPECT_TRUE(state_is([](const WindowState& s) { return s.maximized(); }));
  // Asked only after the window manager shows the state, so the probe's snapshot is not read too
  // early.
  EXPECT_EQ(act({{"op", "snapshot"}})["value"]["maximized"], true);
  // Each state is undone and seen to be gone before the next one is set, so that no check passes
  // on what an earlier step left behind.
  EXPECT_EQ(act({{"op", "unmaximize"}})["ok"], true);
  EXPECT_TRUE(state_is([](const WindowState& s) { return !s.maximized(); }));
  EXPECT_EQ(act({{"op", "fullscreen"}, {"on", true}})["ok"], true);
  EXPECT_TRUE(state_is([](const WindowState& s) { return s.fullscreen(); }));
  EXPECT_EQ(act({{"op", "fullscreen"}, {"on", false}})["ok"], true);
  EXPECT_TRUE(state_is([](const WindowState& s) { return !s.fullscreen(); }));
  EXPECT_EQ(act({{"op", "decorations"}, {"on", false}})["ok"], true);
  EXPECT_TRUE(state_is([](const WindowState& s) { return !s.decorated; }));
  EXPECT_EQ(act({{"op", "decorations"}, {"on", true}})["ok"], true);
  EXPECT_TRUE(state_is([](const WindowState& s) { return s.decorated; }));
  ASSERT_TRUE(screenshot("before-close"));

  EXPECT_EQ(act({{"op", "close"}})["ok"], true);
  const auto exit = probe->wait_exit(30s);
  ASSERT_TRUE(exit) << "the last window closed: the loop ends\n" << output();
  // Closing the last window is a normal end with code 0, unlike a requested exit, which carries
  // its own code.
  EXPECT_EQ(*exit, 0);
  EXPECT_TRUE(find_windows({.name = "^probe main$"}).empty());
}

}  // namespace
}  // namespace kelto::e2e
