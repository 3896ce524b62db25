/*
 * Drives the sign-in HTTP client against local HTTPS servers and checks both sides: what the
 * server recorded and what the caller got back. A test registers a reply or handler for a path,
 * makes calls through the client, then compares the result or the recorded requests. Failures fall
 * into three classes: Refused for 401 and 403, Unavailable when no usable status arrived, and
 * BadReply when a success status came with a body that cannot be used. The later tests measure the
 * time-outs and the cap on reply bodies. Handlers run on server threads, so state they share with
 * a test is atomic or locked.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "https_fixture.hpp"
#include "shared-signin/src/net/service.hpp"

namespace kelto::shared_signin {
namespace {

using namespace std::chrono_literals;
using testing::TestHttpsServer;

// Exactly 16 bytes, the shortest ticket the client accepts; ReplyFields shows that 15 are refused.
const std::string TICKET_16 = "0123456789abcdef";

class ServiceClientTest : public ServiceFixture {};

// The arguments are chosen to need care on the wire: a quote and a backslash must be escaped in
// JSON, a slash must not be, a tab passes through in the bearer header, and é travels as its two
// UTF-8 bytes and not as an escape. The extra member x in the refresh reply must be ignored.
TEST_F(ServiceClientTest, RequestsAsTheServerSeesThem) {
  service_->on(std::string(REFRESH_PATH),
               TestHttpsServer::json(200, R"({"token":"AT","refreshToken":"RT2","x":1})"));
  service_->on(std::string(TICKET_PATH),
               TestHttpsServer::json(200, "{\"ticket\":\"" + TICKET_16 + "\"}"));
  service_->on(
      std::string(CLIENT_SESSION_PATH),
      TestHttpsServer::json(200, R"({"user":{"id":"u1"},"token":"T","refreshToken":"R"})"));
  service_->on(std::string(LOGOUT_PATH), TestHttpsServer::json(200, "{}"));

  const auto refreshed = auth_refresh(*client_, "RT\"1/\\");
  ASSERT_TRUE(refreshed.has_value());
  EXPECT_EQ(refreshed->token, "AT");
  EXPECT_EQ(refreshed->refresh_token, "RT2");
  EXPECT_EQ(mint_ticket(*client_, "A\tT"), TICKET_16);
  const auto session = client_session(*client_, "tick\xC3\xA9t");
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->user_id, "u1");
  EXPECT_EQ(session->token, "T");
  EXPECT_EQ(session->refresh_token, "R");
  auth_logout(*client_, "RT");

  const auto requests = service_->requests();
  // An ASSERT, because the loop below indexes the four expected rows by the number of requests.
  ASSERT_EQ(requests.size(), 4u);
  struct Expected {
    std::string_view path;
    std::string body;
    // An empty value demands that the header be absent, not merely blank: of the four calls the
    // ticket call is the one that carries the bearer.
    std::optional<std::string> authorization;
  };
  const Expected expected[] = {
      {REFRESH_PATH, R"({"refreshToken":"RT\"1/\\"})", std::nullopt},
      {TICKET_PATH, R"({"panel":"rimo-desktop"})", "Bearer A\tT"},
      {CLIENT_SESSION_PATH, "{\"ticket\":\"tick\xC3\xA9t\"}", std::nullopt},
      {LOGOUT_PATH, R"({"everywhere":true,"refreshToken":"RT"})", std::nullopt},
  };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& r = requests[i];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, expected[i].path);
    EXPECT_EQ(r.body, expected[i].body);
    EXPECT_EQ(r.header("authorization"), expected[i].authorization) << r.path;
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_EQ(r.header("user-agent"), "KeltoDesktop-Signin/0.1.0");
    EXPECT_EQ(r.header("accept"), "*/*");
    EXPECT_EQ(r.header("host"), kelto::build::WEB_HOST);
    // A client that sends Expect holds its body back until the server answers, which would cost
    // these small calls an extra wait.
    EXPECT_EQ(r.header("expect"), std::nullopt);
  }
}

// Within a KeptConnection scope a client's calls share one connection, also when an answer
// takes longer than the connect bound; a reply that was not read to its end takes its connection
// with it; outside a scope every call has a connection of its own.
TEST_F(ServiceClientTest, AKeptConnectionCarriesARunOfCalls) {
  std::mutex mutex;
  // The client's port identifies its connection: two requests from the same port came over one
  // connection, and a new connection shows as a different port.
  std::vector<int> ports;
  std::atomic<int> delay_ms{0};
  const auto answer = [&](int status) {
    // status is copied because it is a parameter of answer, which has returned by the time a
    // request arrives; the captured locals of the test are used by reference.
    return [&, status](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex);
        ports.push_back(req.remote_port);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
      res.status = status;
      // One body serves both paths: it has the two tokens for the refresh call and the ticket for
      // the other.
      res.set_content(R"({"token":"AT","refreshToken":"RT2","ticket":"0123456789abcdef"})",
                      "application/json");
    };
  };
  service_->on(std::string(REFRESH_PATH), answer(200));
  service_->on(std::string(TICKET_PATH), answer(500));
  auto cfg = config();
  // Shorter than the 1200 ms delay used below, so the second call would fail if the connect bound
  // also limited the wait for an answer.
  cfg.connect_timeout = 500ms;
  const auto client = signin_http_client(cfg);
  const auto taken = [&] {
    std::lock_guard lock(mutex);
    // Hands over the ports and leaves the list empty, so that each phase counts just its own
    // requests.
    return std::exchange(ports, {});
  };

  {
    // The scope lasts to the closing brace; the calls after it no longer share a connection.
    const KeptConnection kept;
    ASSERT_TRUE(auth_refresh(*client, "RT").has_value());
    delay_ms = 1200;
    ASSERT_TRUE(auth_refresh(*client, "RT").has_value());
    delay_ms = 0;
    const auto seen = taken();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], seen[1]) << "one connection for both calls";

    // The 500 is reported from its status alone. Its body stays unread on the connection, so the
    // next call has to open another one.
    EXPECT_EQ(mint_ticket(*client, "AT").error(), ReplyFailure::Unavailable);
    ASSERT_TRUE(auth_refresh(*client, "RT").has_value());
    const auto after_error = taken();
    ASSERT_EQ(after_error.size(), 2u);
    EXPECT_EQ(after_error[0], seen[1]) << "the error reply still came over the kept connection";
    EXPECT_NE(after_error[1], after_error[0]) << "an unread reply closes its connection";
  }

  ASSERT_TRUE(auth_refresh(*client, "RT").has_value());
  ASSERT_TRUE(auth_refresh(*client, "RT").has_value());
  const auto apart = taken();
  ASSERT_EQ(apart.size(), 2u);
  EXPECT_NE(apart[0], apart[1]);
}

// The status is judged before the body: 401 with a perfectly good ticket is still Refused, and 403
// with garbage is not a BadReply. Within 2xx the body must be one JSON object with nothing before
// or after it, so a byte order mark, a trailing x, an array and a bare string all fail.
TEST_F(ServiceClientTest, StatusClasses) {
  struct Case {
    int status;
    std::string body;
    std::optional<ReplyFailure> failure;
  };
  const std::string ok = "{\"ticket\":\"" + TICKET_16 + "\"}";
  const Case cases[] = {
      {200, ok, std::nullopt},
      {201, ok, std::nullopt},
      {299, ok, std::nullopt},
      {401, ok, ReplyFailure::Refused},
      {403, "not json", ReplyFailure::Refused},
      {400, ok, ReplyFailure::Unavailable},
      {404, ok, ReplyFailure::Unavailable},
      {500, ok, ReplyFailure::Unavailable},
      {503, "", ReplyFailure::Unavailable},
      {304, ok, ReplyFailure::Unavailable},
      {204, "", ReplyFailure::BadReply},
      {200, "", ReplyFailure::BadReply},
      {200, "not json", ReplyFailure::BadReply},
      {200, ok + "x", ReplyFailure::BadReply},
      {200, "[]", ReplyFailure::BadReply},
      {200, "\xEF\xBB\xBF" + ok, ReplyFailure::BadReply},
      {200, "\"" + TICKET_16 + "\"", ReplyFailure::BadReply},
  };
  for (const auto& c : cases) {
    service_->on(std::string(TICKET_PATH), TestHttpsServer::json(c.status, c.body));
    const auto ticket = mint_ticket(*client_, "AT");
    if (c.failure) {
      // The error may be read only when there is no value, so this check has to stop the test.
      ASSERT_FALSE(ticket.has_value()) << c.status << " " << c.body;
      EXPECT_EQ(ticket.error(), *c.failure) << c.status << " " << c.body;
    } else {
      EXPECT_EQ(ticket, TICKET_16) << c.status;
    }
  }
}

// Token fields must be present and must be strings, yet may be empty; the user id must not be
// empty. A ticket is measured in bytes and not in characters: eight é are 16 bytes in UTF-8 and
// pass. Member names are matched with their case, so Ticket does not count.
TEST_F(ServiceClientTest, ReplyFields) {
  struct Case {
    std::string_view path;
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {REFRESH_PATH, R"({"token":"","refreshToken":""})", true},
      {REFRESH_PATH, R"({"token":"a"})", false},
      {REFRESH_PATH, R"({"refreshToken":"a"})", false},
      {REFRESH_PATH, R"({"token":1,"refreshToken":"a"})", false},
      {REFRESH_PATH, R"({"token":"a","refreshToken":null})", false},
      {TICKET_PATH, R"({"ticket":"0123456789abcde"})", false},  // 15 bytes
      {TICKET_PATH, R"({"ticket":"0123456789abcdef"})", true},  // 16 bytes
      {TICKET_PATH, R"({"ticket":"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"})", true},
      {TICKET_PATH, R"({"ticket":1234567890123456789})", false},
      {TICKET_PATH, R"({"Ticket":"0123456789abcdef"})", false},
      {CLIENT_SESSION_PATH, R"({"user":{"id":"u"},"token":"","refreshToken":"r"})", true},
      {CLIENT_SESSION_PATH, R"({"user":{"id":7},"token":"t","refreshToken":"r"})", false},
      {CLIENT_SESSION_PATH, R"({"user":{"id":""},"token":"t","refreshToken":"r"})", false},
      {CLIENT_SESSION_PATH, R"({"user":"u","token":"t","refreshToken":"r"})", false},
      {CLIENT_SESSION_PATH, R"({"user":{},"token":"t","refreshToken":"r"})", false},
      {CLIENT_SESSION_PATH, R"({"user":{"id":"u"},"refreshToken":"r"})", false},
      {CLIENT_SESSION_PATH, R"({"user":{"id":"u"},"token":"t"})", false},
  };
  for (const auto& c : cases) {
    service_->on(std::string(c.path), TestHttpsServer::json(200, c.body));
    // The three calls return different types, so only the failure is carried out of the branches;
    // it stays empty when the call succeeded.
    std::optional<ReplyFailure> failure;
    if (c.path == REFRESH_PATH) {
      if (auto r = auth_refresh(*client_, "RT"); !r) failure = r.error();
    } else if (c.path == TICKET_PATH) {
      if (auto r = mint_ticket(*client_, "AT"); !r) failure = r.error();
    } else {
      if (auto r = client_session(*client_, TICKET_16); !r) failure = r.error();
    }
    EXPECT_EQ(!failure, c.ok) << c.body;
    if (failure) {
      EXPECT_EQ(*failure, ReplyFailure::BadReply) << c.body;
    }
  }
}

TEST_F(ServiceClientTest, UnusableHeaderValueIsNeverSent) {
  service_->on(std::string(TICKET_PATH),
               TestHttpsServer::json(200, "{\"ticket\":\"" + TICKET_16 + "\"}"));
  // The third token is given its length, since building it from the literal alone would stop at
  // the zero byte and leave a plain "a".
  const std::string tokens[] = {"a\nb", "a\rb", std::string("a\0b", 3), "a\x7f", "\x1f"};
  for (const auto& token : tokens) {
    EXPECT_EQ(mint_ticket(*client_, token).error(), ReplyFailure::Unavailable);
  }
  // The refusal happens before anything is sent: a line break inside the bearer could otherwise
  // start a header line of its own.
  EXPECT_TRUE(service_->requests().empty());
  EXPECT_FALSE(header_value_ok("x\n"));
  // A tab, a space and bytes from 0x80 up are allowed; the tokens above show that other control
  // bytes and 0x7f are not.
  EXPECT_TRUE(header_value_ok("x\ty \x80"));
}

TEST_F(ServiceClientTest, RedirectsStayOnHttpsAndKeepTheBearerHome) {
  const std::string ticket_body = "{\"ticket\":\"" + TICKET_16 + "\"}";
  // Same host: followed with the bearer.
  service_->on("/moved", TestHttpsServer::json(200, ticket_body));
  service_->on(std::string(TICKET_PATH), [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/moved", 307);
    // The redirect has a body of its own, which must not be taken for the reply: it is not JSON
    // and would give BadReply.
    res.set_content("<a href=/moved>moved</a>", "text/html");
  });
  EXPECT_EQ(mint_ticket(*client_, "AT"), TICKET_16);
  auto seen = service_->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].path, "/moved");
  EXPECT_EQ(seen[1].header("authorization"), "Bearer AT");
  // 307 repeats the request as it was, so the body has to be sent a second time.
  EXPECT_EQ(seen[1].body, R"({"panel":"rimo-desktop"})");

  // Another host: followed, without the bearer.
  other_->on("/elsewhere", TestHttpsServer::json(200, ticket_body));
  service_->on(std::string(TICKET_PATH), [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("https://" + OTHER_HOST + "/elsewhere", 307);
  });
  EXPECT_EQ(mint_ticket(*client_, "AT"), TICKET_16);
  // Read from the second server, which shows that the request really arrived there and without the
  // header.
  seen = other_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("host"), OTHER_HOST);
  EXPECT_EQ(seen[0].header("authorization"), std::nullopt);

  // Plain HTTP: refused.
  service_->on(std::string(TICKET_PATH), [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://" + std::string(kelto::build::WEB_HOST) + "/moved", 307);
  });
  EXPECT_EQ(mint_ticket(*client_, "AT").error(), ReplyFailure::Unavailable);

  // A loop: given up after 10 redirects.
  service_->on("/loop", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/loop", 307);
  });
  service_->on(std::string(TICKET_PATH), [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/loop", 307);
  });
  // Earlier steps of this test have left requests on the same server, so the count is taken as a
  // difference.
  const auto before = service_->requests().size();
  EXPECT_EQ(mint_ticket(*client_, "AT").error(), ReplyFailure::Unavailable);
  // The first request goes to the ticket path and the 10 allowed redirects lead to /loop, 1 + 10 =
  // 11; the redirect in the last reply is not followed.
  EXPECT_EQ(service_->requests().size() - before, 11u);
}

// A redirect of the call repeats it as browsers do: 307 and 308 as it was, the others by GET.
TEST_F(ServiceClientTest, RedirectsKeepOrDropTheBodyByTheirStatus) {
  struct Case {
    int status;
    std::string method;
    std::string body;
  };
  const Case cases[] = {
      {301, "GET", ""},
      {302, "GET", ""},
      {303, "GET", ""},
      {307, "POST", R"({"panel":"rimo-desktop"})"},
      {308, "POST", R"({"panel":"rimo-desktop"})"},
  };
  service_->on("/moved", TestHttpsServer::json(200, "{\"ticket\":\"" + TICKET_16 + "\"}"));
  for (const auto& c : cases) {
    service_->on(std::string(TICKET_PATH),
                 [status = c.status](const httplib::Request&, httplib::Response& res) {
                   res.set_redirect("/moved", status);
                 });
    const auto before = service_->requests().size();
    EXPECT_EQ(mint_ticket(*client_, "AT"), TICKET_16) << c.status;
    const auto seen = service_->requests();
    // Two more requests per case: the call itself and its repeat at /moved, which is therefore the
    // last one in the list.
    ASSERT_EQ(seen.size(), before + 2) << c.status;
    EXPECT_EQ(seen.back().method, c.method) << c.status;
    EXPECT_EQ(seen.back().body, c.body) << c.status;
    // The bearer stays on the same host even where the method changes to GET and the body is
    // dropped.
    EXPECT_EQ(seen.back().header("authorization"), "Bearer AT") << c.status;
  }
}

TEST_F(ServiceClientTest, UntrustedCertificateIsUnavailable) {
  // The registered reply is a good one, so the certificate is left as the reason for the failure.
  service_->on(std::string(REFRESH_PATH),
               TestHttpsServer::json(200, R"({"token":"a","refreshToken":"b"})"));
  auto untrusting = config();
  untrusting.test_ca_file.clear();  // the system store does not know the test CA
  const auto client = signin_http_client(untrusting);
  EXPECT_EQ(auth_refresh(*client, "RT").error(), ReplyFailure::Unavailable);
  // The handshake fails before any HTTP is spoken, so the refresh token in the body never reaches
  // the server.
  EXPECT_TRUE(service_->requests().empty());
}

// Logout reports nothing to its caller, so the test is that it returns normally after an error
// status and after a connection that cannot be made.
TEST_F(ServiceClientTest, LogoutIgnoresEverything) {
  service_->on(std::string(LOGOUT_PATH), TestHttpsServer::json(500, "oops"));
  auth_logout(*client_, "RT");
  HttpClientConfig nowhere = config();
  // Sends connections meant for port 443 of the service to port 1 of this machine.
  nowhere.test_connect_to = {std::string(kelto::build::WEB_HOST) + ":443:127.0.0.1:1"};
  auth_logout(*signin_http_client(nowhere), "RT");
  // One request, from the first call; the second never reached the service.
  EXPECT_EQ(service_->requests().size(), 1u);
}

// The time-outs: each case waits for one of them, so they run as separate cases.
class ServiceTimeoutTest : public ServiceFixture {
 protected:
  // Uses the steady clock, which does not jump when the system time is set.
  template <typename F>
  std::chrono::steady_clock::duration timed(F&& f) {
    const auto started = std::chrono::steady_clock::now();
    f();
    return std::chrono::steady_clock::now() - started;
  }
};

TEST_F(ServiceTimeoutTest, ConnectGivesUpAfterFourSeconds) {
  testing::SilentListener silent;
  auto cfg = config();
  cfg.test_connect_to = {std::string(kelto::build::WEB_HOST) +
                         ":443:127.0.0.1:" + std::to_string(silent.port())};
  const auto client = signin_http_client(cfg);
  // Declared outside the lambda because timed returns the duration and not the result of the call.
  std::expected<RefreshReply, ReplyFailure> reply;
  const auto took = timed([&] { reply = auth_refresh(*client, "RT"); });
  EXPECT_EQ(reply.error(), ReplyFailure::Unavailable);
  // The lower bound sits 100 ms under the 4 seconds to allow for timer rounding; the upper one
  // sits just below the 8 seconds of the request time-out, so the two cannot be confused.
  EXPECT_GE(took, 3900ms);
  EXPECT_LT(took, 7900ms) << "the connect time-out, not the request time-out, should end it";
}

TEST_F(ServiceTimeoutTest, NoStatusWithinEightSecondsIsUnavailable) {
  service_->on(std::string(REFRESH_PATH),
               [this](const httplib::Request&, httplib::Response&) { service_->hold(); });
  std::expected<RefreshReply, ReplyFailure> reply;
  const auto took = timed([&] { reply = auth_refresh(*client_, "RT"); });
  // No status has arrived, so this is Unavailable; the next test gets a status first and ends as
  // BadReply.
  EXPECT_EQ(reply.error(), ReplyFailure::Unavailable);
  EXPECT_GE(took, 7900ms);
  EXPECT_LT(took, 15s);
}

TEST_F(ServiceTimeoutTest, StalledBodyIsABadReplyAfterEightMoreSeconds) {
  service_->on(std::string(REFRESH_PATH), [this](const httplib::Request&, httplib::Response& res) {
    res.status = 200;
    // Promises 100 bytes, of which 9 are sent. The client therefore knows that the body is
    // incomplete and keeps waiting until its time-out.
    res.set_content_provider(100, "application/json",
                             [this](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset == 0) sink.write("{\"token\":", 9);
                               service_->hold();
                               return false;
                             });
  });
  std::expected<RefreshReply, ReplyFailure> reply;
  const auto took = timed([&] { reply = auth_refresh(*client_, "RT"); });
  EXPECT_EQ(reply.error(), ReplyFailure::BadReply);
  EXPECT_GE(took, 7900ms);
  EXPECT_LT(took, 15s);
}

// A ticket reply padded with spaces inside the object to exactly `size` bytes.
std::string ticket_body_of_size(std::size_t size) {
  std::string body = "{\"ticket\":\"" + TICKET_16 + "\"";
  // Leaves room for the closing brace. The start is 11 + 16 + 1 = 28 bytes, so a size of 100 gets
  // 100 - 28 - 1 = 71 spaces and the brace makes 100. The size must be at least 29: below that the
  // unsigned subtraction wraps round and append throws.
  body.append(size - body.size() - 1, ' ');
  return body + "}";
}

// The service's replies are small: a body over the cap is unusable however it arrives, and one
// at the cap is still read whole.
TEST_F(ServiceClientTest, ReplyBodiesAreCappedAtOneMebibyte) {
  struct Case {
    std::size_t size;
    bool chunked;
    bool ok;
  };
  // A plain reply announces its length in a header, while a chunked one does not, so there the
  // excess shows only by counting what arrives. The cap itself is allowed and one byte more is
  // not, in both forms.
  const Case cases[] = {
      {MAX_REPLY_BODY_BYTES, false, true},      {MAX_REPLY_BODY_BYTES, true, true},
      {MAX_REPLY_BODY_BYTES + 1, false, false}, {MAX_REPLY_BODY_BYTES + 1, true, false},
      {4 * MAX_REPLY_BODY_BYTES, true, false},
  };
  for (const auto& c : cases) {
    const std::string body = ticket_body_of_size(c.size);
    service_->on(std::string(TICKET_PATH),
                 [&body, chunked = c.chunked](const httplib::Request&, httplib::Response& res) {
                   if (!chunked) {
                     res.set_content(body, "application/json");
                     return;
                   }
                   res.set_chunked_content_provider(
                       "application/json", [&body](size_t offset, httplib::DataSink& sink) {
                         // offset is the number of bytes written so far. Once it reaches the size,
                         // done sends the end of the chunked body; without it the client would
                         // wait for more.
                         if (offset >= body.size()) {
                           sink.done();
                           return true;
                         }
                         const size_t n = std::min<size_t>(60000, body.size() - offset);
                         return sink.write(body.data() + offset, n);
                       });
                 });
    const auto ticket = mint_ticket(*client_, "AT");
    if (c.ok) {
      EXPECT_EQ(ticket, TICKET_16) << c.size << (c.chunked ? " chunked" : "");
    } else {
      ASSERT_FALSE(ticket.has_value()) << c.size << (c.chunked ? " chunked" : "");
      EXPECT_EQ(ticket.error(), ReplyFailure::BadReply) << c.size;
    }
  }
}

// A service that streams without end: the reply is unusable as soon as it passes the cap, and
// the client neither keeps reading nor keeps what it read.
TEST_F(ServiceClientTest, AnEndlessBodyEndsAtTheCapWithMemoryFlat) {
  std::atomic<std::uint64_t> sent{0};
  // Spaces are valid between JSON members, so the size of the body is what makes it unusable.
  const std::string block(64 * 1024, ' ');
  service_->on(std::string(REFRESH_PATH), [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json",
                                     [&](size_t offset, httplib::DataSink& sink) {
                                       if (offset == 0 && !sink.write("{\"token\":\"a\",", 14))
                                         return false;
                                       // A failed write means that the client has closed the
                                       // connection; returning false then ends the stream, which
                                       // otherwise has no end. Blocks are counted after they were
                                       // written, so the last failed one is left out.
                                       if (!sink.write(block.data(), block.size())) return false;
                                       sent += block.size();
                                       return true;
                                     });
  });
  // ru_maxrss is the peak of the whole process and never falls, so the difference after the call
  // shows how far the call raised it. On Linux it is in KiB, which makes the limit below 64 MiB.
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  const auto started = std::chrono::steady_clock::now();
  const auto reply = auth_refresh(*client_, "RT");
  const auto took = std::chrono::steady_clock::now() - started;
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);

  EXPECT_EQ(reply.error(), ReplyFailure::BadReply);
  // Generous on purpose: it tells an early end from a client that keeps reading, and does not
  // measure speed.
  EXPECT_LT(took, 30s);
  // What the server got out before the connection closed: the cap plus what the sockets buffer.
  EXPECT_LT(sent.load(), 64u * MAX_REPLY_BODY_BYTES);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB of peak memory more";
}

// The body bound is one total from the status: a body that keeps trickling in never extends it.
TEST_F(ServiceTimeoutTest, ATricklingBodyEndsWithinEightSecondsInAll) {
  service_->on(std::string(REFRESH_PATH), [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json",
                                     [](size_t offset, httplib::DataSink& sink) {
                                       if (offset == 0) return sink.write("{\"token\":\"a\",", 14);
                                       // One byte every 100 ms comes to about 80 bytes in 8
                                       // seconds. A time-out that started again with each byte
                                       // would never fire, and the cap on the size is far away, so
                                       // the total bound has to end the call.
                                       std::this_thread::sleep_for(100ms);
                                       return sink.write(" ", 1);
                                     });
  });
  std::expected<RefreshReply, ReplyFailure> reply;
  const auto took = timed([&] { reply = auth_refresh(*client_, "RT"); });
  // A status of 200 had arrived before the time ran out, so the failure is put down to the body.
  EXPECT_EQ(reply.error(), ReplyFailure::BadReply);
  EXPECT_GE(took, 7900ms);
  EXPECT_LT(took, 15s);
}

}  // namespace
}  // namespace kelto::shared_signin
