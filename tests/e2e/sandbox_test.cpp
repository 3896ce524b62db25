// The sandbox and the test host themselves, proven with programs that have nothing of the
// shell: libsoup with GIO's TLS, the resolver, the stand-in programs, the keyring, and a bare
// WebKitGTK window.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e.hpp"

namespace kelto::e2e {
namespace {

// How a request ended, by the classes the tests tell apart.
enum class Outcome { Ok, BadCertificate, Refused, OtherError };

// `outcome` tells which fields mean anything. After a transport or TLS failure `error` holds the
// text, while `status` stays 0 and `body` empty. An HTTP error answer is not such a failure: a 401
// or 503 still gives Outcome::Ok, so a test must look at `status` too.
struct Reply {
  Outcome outcome = Outcome::Ok;
  std::string error;
  unsigned status = 0;
  std::string body;
};

// One HTTPS request with libsoup's defaults: the system CA store through GIO, full
// verification. `headers` as "Name: value".
Reply http_request(const std::string& url, const std::string& post_body = {},
                   const std::vector<std::string>& headers = {}) {
  Reply reply;
  // The timeout is in seconds and bounds socket waits, so a silent server ends as an error rather
  // than hanging the test. The session is declared before the message, so the message is released
  // first.
  std::unique_ptr<SoupSession, decltype(&g_object_unref)> session(
      SOUP_SESSION(g_object_new(SOUP_TYPE_SESSION, "timeout", 60, nullptr)), g_object_unref);
  // The body alone picks the method: a POST with an empty body cannot be made here.
  std::unique_ptr<SoupMessage, decltype(&g_object_unref)> message(
      soup_message_new(post_body.empty() ? "GET" : "POST", url.c_str()), g_object_unref);
  // libsoup gives null for an address it cannot parse; no request is sent then.
  if (!message) {
    reply.outcome = Outcome::OtherError;
    reply.error = "bad URL";
    return reply;
  }
  SoupMessageHeaders* request_headers = soup_message_get_request_headers(message.get());
  // Used only when there is a body and the caller names no type. It is kept apart from the other
  // headers because setting the body also sets Content-Type.
  std::string content_type = "application/x-www-form-urlencoded";
  for (const auto& header : headers) {
    const auto colon = header.find(':');
    const std::string name = header.substr(0, colon);
    const std::string value = header.substr(header.find_first_not_of(' ', colon + 1));
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      content_type = value;
    } else {
      soup_message_headers_replace(request_headers, name.c_str(), value.c_str());
    }
  }
  if (!post_body.empty()) {
    // g_bytes_new copies the text and the message takes its own reference, so ours is dropped
    // right away.
    GBytes* bytes = g_bytes_new(post_body.data(), post_body.size());
    soup_message_set_request_body_from_bytes(message.get(), content_type.c_str(), bytes);
    g_bytes_unref(bytes);
  }
  GError* error = nullptr;
  // Blocks until the whole body is in. On failure it returns null and sets `error`, which is why
  // the early return below frees only the error.
  GBytes* body = soup_session_send_and_read(session.get(), message.get(), nullptr, &error);
  if (error != nullptr) {
    // Only these two failures have a class of their own; a timeout or a name that does not
    // resolve, for example, ends as OtherError, with its message kept for the test's output.
    reply.outcome =
        g_error_matches(error, G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE) ? Outcome::BadCertificate
        : g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED) ? Outcome::Refused
                                                                            : Outcome::OtherError;
    reply.error = error->message;
    g_error_free(error);
    return reply;
  }
  reply.status = soup_message_get_status(message.get());
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
  // An empty body can come back as a null pointer, hence the fallback. The explicit size keeps
  // zero bytes inside the body, which the comparison of binary downloads depends on.
  reply.body.assign(data != nullptr ? data : "", size);
  g_bytes_unref(body);
  return reply;
}

// Gives each test a host of its own, so the requests, scripts and reports that a test counts are
// those of its own host.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = TestHost::start(host_config());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use `host`
    // without a null check.
    ASSERT_TRUE(started) << started.error();
    host = std::move(*started);
  }
  std::unique_ptr<TestHost> host;
};

TEST(Sandbox, BuildNamesResolveToLoopbackUnderAddressConfig) {
  // AI_ADDRCONFIG is what the engine's resolver asks with: without the veth's address it
  // would return no IPv4 answer at all.
  for (const auto& name :
       {names().web_host, names().sibling_host, names().sub_host, names().family_domain}) {
    addrinfo hints{};
    // Either family is allowed, so the check below really tests that the first answer is IPv4 and
    // not merely that the query asked for it.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    ASSERT_EQ(getaddrinfo(name.c_str(), "443", &hints, &found), 0) << name;
    ASSERT_EQ(found->ai_family, AF_INET) << name;
    char text[INET_ADDRSTRLEN];
    // The cast holds only because the family was asserted to be AF_INET just above.
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text,
              sizeof text);
    EXPECT_STREQ(text, "127.0.0.1") << name;
    freeaddrinfo(found);
  }
  addrinfo* found = nullptr;
  EXPECT_NE(getaddrinfo("elsewhere.example", "443", nullptr, &found), 0)
      << "a name outside the build's must not resolve: the sandbox has no way out";
  // `found` is still null after the expected failure; there is a list to free only if the name did
  // resolve.
  if (found) freeaddrinfo(found);
}

TEST(Sandbox, UserFoldersArePrivate) {
  for (const char* var : {"HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(var);
    ASSERT_NE(value, nullptr) << var;
    const std::filesystem::path dir(value);
    EXPECT_TRUE(std::filesystem::is_directory(dir)) << var;
    EXPECT_NE(dir, std::filesystem::path("/root")) << var;
    EXPECT_NE(dir, std::filesystem::path("/tmp")) << var;
    // The marker must be absent before it is written. A directory carried over from an earlier run
    // would still hold it, and so would one shared by two of the three variables, since the second
    // pass would find the file the first pass made.
    EXPECT_FALSE(std::filesystem::exists(dir / "left-over")) << var;
    std::ofstream(dir / "left-over") << "x";
    EXPECT_TRUE(std::filesystem::exists(dir / "left-over")) << var;
  }
  struct stat info {};
  ASSERT_EQ(stat(std::getenv("XDG_RUNTIME_DIR"), &info), 0);
  // The mask drops the file type bits and leaves the permissions: the owner has full access, group
  // and others none.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(Sandbox, StandInsRecordEveryArgumentExactly) {
  auto which = run_command({"which", "spd-say"});
  ASSERT_TRUE(which) << which.error();
  EXPECT_EQ(which->exit_code, 0);

  // Each entry breaks a simpler way of recording: the line break and tab would split a record kept
  // by lines or fields, the quote and backslash need escaping, the Persian word is multi-byte, and
  // the empty last argument is easily lost.
  const std::vector<std::string> awkward{
      "-r",    "0", "--", "-starts with a dash", "quote \" back\\slash", "line\nbreak\ttab",
      "فارسی", ""};
  std::vector<std::string> argv{"spd-say"};
  argv.insert(argv.end(), awkward.begin(), awkward.end());
  auto spoken = run_command(argv);
  ASSERT_TRUE(spoken) << spoken.error();
  EXPECT_EQ(spoken->exit_code, 0);
  ASSERT_TRUE(run_command({"spd-say", "-C"}));
  // Calls are listed oldest first and without the program's name. The `which` above only looked
  // the program up, so it adds no call.
  EXPECT_EQ(tool_calls("spd-say"), (std::vector<std::vector<std::string>>{awkward, {"-C"}}));

  // reg answers like a missing value until a test gives it one.
  auto missing = run_command({"reg", "query", "HKCU\\Software\\x", "/v", "Installer Language"});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->exit_code, 1);
  EXPECT_EQ(missing->out, "");
  // Sets both the output and the exit code, so the same program that just failed with 1 now
  // answers with this line and 0.
  set_tool_reply("reg", "    Installer Language    REG_SZ    1065\n", 0);
  auto found = run_command({"reg", "query", "k"});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->exit_code, 0);
  EXPECT_EQ(found->out, "    Installer Language    REG_SZ    1065\n");
  // The call that exited with 1 is recorded like the one that succeeded.
  EXPECT_EQ(tool_calls("reg").size(), 2u);

  // The path holds a blank and must arrive as one argument.
  ASSERT_TRUE(run_command({"xdg-open", "/tmp/x y.deb"}));
  EXPECT_EQ(tool_calls("xdg-open"), (std::vector<std::vector<std::string>>{{"/tmp/x y.deb"}}));
}

TEST(Sandbox, KeyringIsUnlockedAndPrivate) {
  // The pipe needs a shell, as run_command takes a plain argument list. The exit code is that of
  // secret-tool, the last program in the pipe. printf adds no line break, so the stored secret is
  // exactly the six characters compared below.
  auto stored = run_command(
      {"bash", "-c", "printf s3cret | secret-tool store --label=t service kelto-e2e username u"});
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->exit_code, 0) << stored->err;
  // The lookup goes by the attribute pairs given when storing; the label plays no part.
  auto read = run_command({"secret-tool", "lookup", "service", "kelto-e2e", "username", "u"});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->out, "s3cret");
}

TEST(Sandbox, WindowManagerRuns) {
  // A window manager following the EWMH standard sets this property on the root window, pointing
  // to a window of its own. The printed text is checked because it shows whether the property has
  // a value.
  auto check = run_command({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
  ASSERT_TRUE(check) << check.error();
  EXPECT_NE(check->out.find("window id"), std::string::npos) << check->out;
}

TEST_F(HostTest, TheHttpStackTrustsTheHostUnderEveryName) {
  for (const auto& name :
       {names().web_host, names().sibling_host, names().sub_host, names().family_domain}) {
    const Reply reply = http_request(https_url(name, "/__ping"));
    EXPECT_EQ(reply.outcome, Outcome::Ok) << name << ": " << reply.error;
    EXPECT_EQ(reply.status, 200) << name;
    EXPECT_EQ(reply.body, "ok") << name;
  }
  // Verification is really on: "localhost" reaches the same server but is not in the
  // certificate.
  EXPECT_EQ(http_request("https://localhost/__ping").outcome, Outcome::BadCertificate);
}

// Pages that the shell must refuse need an origin of another port or scheme: more hosts beside
// the main one.
TEST_F(HostTest, MoreInstancesServeOtherPortsAndPlainHttp) {
  struct Case {
    int port;
    bool tls;
    std::string origin;
  };
  const std::vector<Case> cases{
      {8443, true, "https://" + names().web_host + ":8443"},
      {80, false, "http://" + names().web_host},
      {8080, false, "http://" + names().web_host + ":8080"},
  };
  // `more` lives for one pass only, while the fixture's host keeps running beside it. The expected
  // origins show the rule for ports: 80 with plain HTTP is left out as the default, 8443 and 8080
  // are written.
  for (const auto& c : cases) {
    HostConfig config = host_config();
    config.port = c.port;
    config.tls = c.tls;
    auto more = TestHost::start(config);
    ASSERT_TRUE(more) << more.error();
    EXPECT_EQ((*more)->origin_of(names().web_host), c.origin);
    const Reply reply = http_request(c.origin + "/__ping");
    EXPECT_EQ(reply.outcome, Outcome::Ok) << c.origin << ": " << reply.error;
    EXPECT_EQ(reply.body, "ok") << c.origin;
  }
  // Starting the others must not change the port or scheme of the first host.
  EXPECT_EQ(host->origin_of(names().web_host), "https://" + names().web_host);
}

TEST_F(HostTest, ServesTheLauncherPanelAndScenarioPages) {
  struct Case {
    std::string path;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"/", "Kelto launcher"},
      {"/home", "Kelto launcher"},
      {"/app/insurance-risk?standalone=1&sv=1.0.0.13", "__KELTO_SHELL__"},
      {"/app/fleet", "Kelto panel"},
      {"/pages/probe.html?key=%3C/script%3E", "\"\\u003c/script\\u003e\" || \"probe\""},
      {"/pages/report.js", "https://" + names().web_host + "/__report/"},
  };
  for (const auto& c : cases) {
    const Reply reply = http_request(https_url(names().web_host, c.path));
    EXPECT_EQ(reply.status, 200) << c.path;
    EXPECT_NE(reply.body.find(c.expected), std::string::npos) << c.path;
  }
  // A path leading out of the pages, a hidden file and a missing file must all get the same 404.
  for (const auto* path : {"/pages/../CMakeLists.txt", "/pages/.hidden", "/pages/missing.html"}) {
    EXPECT_EQ(http_request(https_url(names().web_host, path)).status, 404) << path;
  }
}

TEST_F(HostTest, SigninStubDefaultsScriptsAndRecords) {
  const std::string base = https_url(names().web_host, "");
  const Reply ticket =
      http_request(base + "/api/sso/ticket", R"({"panel":"rimo-desktop"})",
                   {"Authorization: Bearer access-1", "Content-Type: application/json"});
  ASSERT_EQ(ticket.status, 200);
  // With exceptions off, a malformed answer becomes a discarded value, so the `contains` check
  // fails the test cleanly instead of throwing.
  const auto ticket_json = nlohmann::json::parse(ticket.body, nullptr, false);
  ASSERT_TRUE(ticket_json.contains("ticket"));
  const std::string issued = ticket_json["ticket"].get<std::string>();
  EXPECT_GE(issued.size(), 16u);

  // The same text is sent twice below: the first use opens a session, the second must get 401.
  // Both go out under the default form content type, so the stub has to read the JSON regardless
  // of that header.
  const std::string session_body = nlohmann::json{{"ticket", issued}}.dump();
  const Reply session = http_request(base + "/api/sso/client-session", session_body);
  ASSERT_EQ(session.status, 200);
  const auto session_json = nlohmann::json::parse(session.body, nullptr, false);
  EXPECT_EQ(session_json["user"]["id"], "demo-user");
  EXPECT_TRUE(session_json["refreshToken"].is_string());
  EXPECT_EQ(http_request(base + "/api/sso/client-session", session_body).status, 401)
      << "a ticket is good once";
  EXPECT_EQ(http_request(base + "/api/sso/ticket", "{}").status, 401) << "no bearer";

  // A script replaces the stub's own answer for this path until it is removed; the call after
  // unscript gets the default 200 again.
  host->script("/api/auth/refresh", ScriptedReply{.status = 503, .body = "down"});
  const Reply scripted = http_request(base + "/api/auth/refresh", R"({"refreshToken":"r"})");
  EXPECT_EQ(scripted.status, 503);
  EXPECT_EQ(scripted.body, "down");
  host->unscript("/api/auth/refresh");
  EXPECT_EQ(http_request(base + "/api/auth/refresh", R"({"refreshToken":"r"})").status, 200);

  // Refused requests are recorded too: the two entries are the accepted one and the "{}" sent
  // without a bearer, in that order.
  const auto tickets = host->requests("/api/sso/ticket");
  ASSERT_EQ(tickets.size(), 2u);
  EXPECT_EQ(tickets[0].method, "POST");
  // The header was sent as "Authorization" and is found by its lower-case name.
  EXPECT_EQ(tickets[0].header("authorization"), "Bearer access-1");
  EXPECT_EQ(tickets[0].body, R"({"panel":"rimo-desktop"})");
  // One scripted and one default answer, both counted.
  EXPECT_EQ(host->requests("/api/auth/refresh").size(), 2u);
}

TEST_F(HostTest, ServesTheLargeDownloadByteForByte) {
  const Reply full = http_request(https_url(names().web_host, "/downloads/setup.exe"));
  ASSERT_EQ(full.status, 200);
  // 4u << 20 is 4194304 bytes, a lower bound only. The expected content is generated for whatever
  // size arrived, so a larger file still passes.
  EXPECT_GE(full.body.size(), 4u << 20);
  EXPECT_EQ(full.body, TestHost::download_bytes(full.body.size()));
  // With `size` in the query the body has exactly that many bytes, here 1000.
  const Reply sized = http_request(https_url(names().web_host, "/downloads/a.deb?size=1000"));
  EXPECT_EQ(sized.body, TestHost::download_bytes(1000));
}

TEST_F(HostTest, StopsAndServesAgain) {
  host->stop();
  EXPECT_FALSE(host->running());
  // Refused, and not merely some error, shows that nothing listens on the port any more.
  EXPECT_EQ(http_request(https_url(names().web_host, "/__ping")).outcome, Outcome::Refused);
  auto restarted = host->restart();
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_EQ(http_request(https_url(names().web_host, "/__ping")).body, "ok");
}

TEST_F(HostTest, ReportsWaitWithABound) {
  // Nothing was posted yet, so the wait must give up after its bound and return an empty result.
  EXPECT_FALSE(host->wait_report("nothing", 200ms).has_value());
  // Two hosts post under one key, the first with JSON and an Origin header, the second with plain
  // text and none. Both land in the same sequence.
  http_request(https_url(names().sibling_host, "/__report/k"), R"({"n":1})",
               {"Origin: https://" + names().sibling_host});
  http_request(https_url(names().web_host, "/__report/k"), "not json");
  // The reports come in the order they were posted. A body that parses as JSON is given as JSON;
  // the other is kept as a string.
  const auto got = host->wait_reports("k", 2, 10s);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].body, (nlohmann::json{{"n", 1}}));
  EXPECT_EQ(got[0].host, names().sibling_host);
  EXPECT_EQ(got[0].origin, "https://" + names().sibling_host);
  EXPECT_EQ(got[1].body, "not json");
  EXPECT_FALSE(host->wait_report("k", 100ms)) << "taken reports are not given again";
  // Waiting takes a report out of the queue but not out of the record, so the full list still has
  // both.
  EXPECT_EQ(host->reports("k").size(), 2u);
}

// A bare WebKitGTK window in the sandbox: the page loads over the test CA, fetches from the
// other hosts and reports; the window manager sees the window.
class BareWebViewTest : public HostTest {
 protected:
  // The title is fixed because the tests find the window by it. The caller's arguments go last,
  // options before the address. The caller must hold on to the returned Child for as long as it
  // needs the program.
  Child start_bare(std::vector<std::string> extra) {
    std::vector<std::string> argv{KELTO_WEBKIT_BARE, "--title", "kelto bare probe"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto child = Child::start({.argv = argv, .name = "webkit-bare"});
    if (!child) ADD_FAILURE() << child.error();
    return std::move(*child);
  }
};

TEST_F(BareWebViewTest, PageLoadsOverTheTestCaAndReports) {
  Child bare = start_bare({https_url(names().web_host, "/pages/probe.html")});
  const auto report = host->wait_report("probe", 90s);
  ASSERT_TRUE(report) << "no report; the program said:\n"
                      << bare.stdout_text() << bare.stderr_text();
  const auto& body = report->body;
  EXPECT_EQ(body["origin"], "https://" + names().web_host);
  EXPECT_EQ(body["secure"], true);
  EXPECT_EQ(body["sibling"], "ok");
  EXPECT_EQ(body["sub"], "ok");
  EXPECT_EQ(body["shell_object"], "undefined");
  EXPECT_EQ(report->origin, "https://" + names().web_host);

  const auto window = wait_window({.name = "kelto bare probe"}, 30s);
  ASSERT_TRUE(window);
  // The title is polled and compared as a whole.
  EXPECT_TRUE(wait_until([&] { return window_title(*window) == "kelto bare probe"; }, 10s));
  // Every field of a query counts, the name, the class and the process together.
  EXPECT_EQ(find_windows(
                {.name = "kelto bare probe", .class_name = "kelto_webkit_bare", .pid = bare.pid()}),
            std::vector{*window});
  EXPECT_TRUE(find_windows({.name = "kelto bare probe", .class_name = "no-such-class"}).empty());
  EXPECT_TRUE(find_windows({.name = "no such title", .pid = bare.pid()}).empty());
  const auto shot = screenshot("bare-probe");
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_GT(std::filesystem::file_size(*shot), 0u);
  EXPECT_NE(bare.stdout_text().find("load-finished"), std::string::npos);
  EXPECT_TRUE(bare.running());
}

// The generic scenario pages, in a web view without the shell: they run, parse their query and
// say that the page-side object is missing, rather than hanging or reporting nothing.
TEST_F(BareWebViewTest, ScenarioPagesReportWithoutTheShell) {
  // The second call's text contains a closing script tag, so the page has to take it from the
  // query without its own script being cut short.
  const std::string calls = R"([["kelto_app_ready",{}],["x",{"text":"</script><b>"}]])";
  const std::string url =
      https_url(names().web_host, "/pages/invoke.html?key=calls&calls=" + percent_encode(calls));
  Child invoke = start_bare({url});
  const auto report = host->wait_report("calls", 90s);
  ASSERT_TRUE(report) << invoke.stderr_text();
  ASSERT_TRUE(report->body.is_array()) << report->body.dump();
  ASSERT_EQ(report->body.size(), 2u);
  EXPECT_EQ(report->body[0]["command"], "kelto_app_ready");
  EXPECT_EQ(report->body[1]["command"], "x");
  EXPECT_EQ(report->body[1]["ok"], false);
  EXPECT_EQ(report->body[1]["error"], "no window.__KELTO_SHELL__.invoke");
  // Stopped before the next program starts, so only one bare window is up at a time.
  invoke.stop();

  // %5B decodes to "[", an array that never closes. Parsing it fails, and the page must report
  // that failure under the same key instead of staying silent.
  Child broken = start_bare({https_url(names().web_host, "/pages/invoke.html?key=bad&calls=%5B")});
  const auto bad = host->wait_report("bad", 90s);
  ASSERT_TRUE(bad);
  EXPECT_TRUE(bad->body.contains("page_error")) << bad->body.dump();
  broken.stop();

  Child listen =
      start_bare({https_url(names().web_host, "/pages/listen.html?key=l&event=kelto://x")});
  const auto listened = host->wait_report("l", 90s);
  ASSERT_TRUE(listened);
  // Without the shell there is nothing to listen with, and the page says so explicitly.
  EXPECT_EQ(listened->body["listening"], false);
}

TEST_F(BareWebViewTest, WindowStateAsTheWindowManagerSeesIt) {
  struct Case {
    std::string option;
    bool maximized;
    bool fullscreen;
    bool decorated;
  };
  const std::vector<Case> cases{
      {"--maximize", true, false, true},
      {"--fullscreen", false, true, true},
      {"--frameless", false, false, false},
  };
  for (const auto& c : cases) {
    // Names the option in each failure message, since all cases run through the same lines.
    SCOPED_TRACE(c.option);
    Child bare = start_bare({c.option, https_url(names().web_host, "/pages/probe.html")});
    const auto window = wait_window({.name = "kelto bare probe"}, 60s);
    ASSERT_TRUE(window) << bare.stderr_text();
    // All three must match, so a window that is fullscreen when only maximizing was asked does not
    // pass.
    auto as_asked = [&](const WindowState& state) {
      return state.maximized() == c.maximized && state.fullscreen() == c.fullscreen &&
             state.decorated == c.decorated;
    };
    // The window can be found before the window manager has applied the state, so the state is
    // polled; a query that gives no state counts as not yet.
    EXPECT_TRUE(wait_until(
        [&] {
          auto state = window_state(*window);
          return state && as_asked(*state);
        },
        30s));
    const auto geometry = window_geometry(*window);
    ASSERT_TRUE(geometry);
    // The 1400 limit separates a window filling the screen from one at its normal size without
    // relying on an exact width.
    if (c.maximized || c.fullscreen) {
      EXPECT_GT(geometry->width, 1400) << "the screen is 1600 wide";
    } else {
      EXPECT_LT(geometry->width, 1400);
    }
    ASSERT_TRUE(screenshot("state" + c.option));

    // Closing the window ends the program. The window manager is asked, as a user would ask it
    // (xdotool's windowclose destroys the X window under the toolkit instead).
    ASSERT_TRUE(run_command({"wmctrl", "-i", "-c", *window}));
    // The program has to be gone before the next pass, which looks for a window by the same title
    // and could otherwise find this one. An empty result means it was still running after 30
    // seconds.
    const auto exit = bare.wait_exit(30s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(*exit, 0);
  }
}

}  // namespace
}  // namespace kelto::e2e
