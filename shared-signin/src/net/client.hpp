// The blocking HTTPS client of the family's sign-in service, on libsoup (the HTTP stack the web
// engine loads anyway).
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelto::shared_signin {

// Why a service call failed. The underlying error (its text, the status, the body) is dropped.
enum class ReplyFailure {
  Refused,      // status 401 or 403
  Unavailable,  // not sent, no status in time, or a status outside 200..299 but 401 and 403
  BadReply,     // a 2xx whose body is unreadable in time, not JSON, or lacks a required field
};

// How a client is built. Every shell uses the defaults; only tests set the test fields.
struct HttpClientConfig {
  // The service's HTTPS origin; every request address is this followed by an endpoint path.
  std::string service_base;
  std::string user_agent = "KeltoDesktop-Signin/0.1.0";
  // Connecting (resolving, TCP and TLS handshake) must finish within this, for each connection.
  std::chrono::milliseconds connect_timeout{4000};
  // From sending until the final status and headers (redirects included), and again for the
  // whole body, each a total.
  std::chrono::milliseconds request_timeout{8000};

  // Test-only: a CA bundle to trust instead of the system store.
  std::string test_ca_file;
  // Test-only: connection re-routes of the form "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT", so
  // that a test server can answer for the real service address. A malformed one makes every
  // request Unavailable.
  std::vector<std::string> test_connect_to;

  HttpClientConfig();
};

// The largest reply body taken: the service answers with small JSON objects, and a larger body
// is an unusable reply, never held in memory.
inline constexpr std::size_t MAX_REPLY_BODY_BYTES = std::size_t{1} << 20;

// A reply as far as it was received. `status` is that of the final response (after redirects).
struct HttpReply {
  long status = 0;
  // Whether the whole body arrived within the body time-out (a total from the status) and
  // within MAX_REPLY_BODY_BYTES; only read for a 2xx status.
  bool body_complete = false;
  std::string body;
};

// A blocking HTTPS client: one request at a time per client, from any one thread.
class SigninHttpClient {
 public:
  explicit SigninHttpClient(HttpClientConfig config);

  const HttpClientConfig& config() const { return config_; }

  // POSTs `body` as application/json to the service base + `path`, with "Authorization: Bearer
  // <bearer>" when given. Redirects are followed over HTTPS only (up to 10), and the
  // Authorization header goes only to the service's own host and port. Unavailable when the
  // request cannot be formed or sent or no final status arrives within the request time-out.
  // The body is read only for a 2xx status and only when `read_body` is set.
  std::expected<HttpReply, ReplyFailure> post(std::string_view path, std::string_view body,
                                              std::optional<std::string_view> bearer,
                                              bool read_body = true) const;

 private:
  HttpClientConfig config_;
};

using HttpClientHandle = std::shared_ptr<SigninHttpClient>;

// While one lives on a thread, each request that a client sends on that thread to the service's
// own address leaves its connection open for the next one from the same client: a run of calls
// pays for one connection, one TLS handshake and one reading of the certificate store. The
// connection is closed when the scope ends, on the same thread. An inner scope adds nothing.
class KeptConnection {
 public:
  KeptConnection();
  ~KeptConnection();
  KeptConnection(const KeptConnection&) = delete;
  KeptConnection& operator=(const KeptConnection&) = delete;

  struct Slot;

 private:
  std::unique_ptr<Slot> slot_;
};

// The sign-in client with the family's settings (user agent, 4 s connect, 8 s + 8 s).
HttpClientHandle signin_http_client();
// The same with settings of the caller's own (tests).
HttpClientHandle signin_http_client(HttpClientConfig config);

// Whether `value` can be sent as a header value: no byte below 32 but the tab, and no 127.
bool header_value_ok(std::string_view value);

// Judges a reply: 401/403 Refused; 2xx its body parsed as one JSON value (BadReply when it is
// incomplete or not JSON); any other status Unavailable, its body unread.
std::expected<nlohmann::json, ReplyFailure> read_json(const HttpReply& reply);

}  // namespace kelto::shared_signin
