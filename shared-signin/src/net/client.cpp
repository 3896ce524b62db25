#include "shared-signin/src/net/client.hpp"

#include <libsoup/soup.h>

#include <array>
#include <kelto/build_config.hpp>
#include <map>
#include <utility>

#include "glib/glib_ptr.hpp"

namespace kelto::shared_signin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int k_max_redirects = 10;
constexpr std::size_t k_read_chunk = std::size_t{64} * 1024;

// Where a test sends connections for one host and port instead of resolving it.
using Routes = std::map<std::pair<std::string, int>, std::pair<std::string, int>>;

std::optional<int> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  int port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port > 65535) return std::nullopt;
  return port;
}

// "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entries; nothing when one of them is malformed.
std::optional<Routes> parse_routes(const std::vector<std::string>& entries) {
  Routes routes;
  for (const auto& entry : entries) {
    std::array<std::string_view, 4> parts;
    std::string_view rest = entry;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const auto colon = rest.find(':');
      if ((colon == std::string_view::npos) != (i + 1 == parts.size())) return std::nullopt;
      parts[i] = rest.substr(0, colon);
      if (colon != std::string_view::npos) rest.remove_prefix(colon + 1);
    }
    const auto from_port = parse_port(parts[1]);
    const auto to_port = parse_port(parts[3]);
    if (parts[0].empty() || parts[2].empty() || !from_port || !to_port) return std::nullopt;
    routes[{std::string(parts[0]), *from_port}] = {std::string(parts[2]), *to_port};
  }
  return routes;
}

int port_of(GUri* uri) {
  const int port = g_uri_get_port(uri);
  return port > 0 ? port : 443;
}

bool same_host(GUri* a, GUri* b) {
  const char* host_a = g_uri_get_host(a);
  const char* host_b = g_uri_get_host(b);
  return host_a != nullptr && host_b != nullptr && g_ascii_strcasecmp(host_a, host_b) == 0 &&
         port_of(a) == port_of(b);
}

bool is_https(GUri* uri) {
  const char* scheme = g_uri_get_scheme(uri);
  return scheme != nullptr && g_ascii_strcasecmp(scheme, "https") == 0;
}

// The system's certificate store through GIO's TLS, read once per process: the backend reads
// the whole bundle again for every new session otherwise.
GTlsDatabase* system_tls_database() {
  static GTlsDatabase* const database =
      g_tls_backend_get_default_database(g_tls_backend_get_default());
  return database;
}

// Runs out whatever libsoup left queued on `context` (closing connections).
void run_out(GMainContext* context) {
  while (g_main_context_iteration(context, FALSE)) {
  }
}

}  // namespace

// The session of a KeptConnection scope, with the main context it was made on; only ever used on
// the scope's thread.
struct KeptConnection::Slot {
  const HttpClientConfig* owner = nullptr;
  GMainContext* context = g_main_context_new();
  glib::ObjectPtr<SoupSession> session;

  Slot() = default;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() {
    g_main_context_push_thread_default(context);
    drop();
    run_out(context);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
  void drop() {
    if (session) soup_session_abort(session.get());
    session.reset();
    owner = nullptr;
  }
};

namespace {

thread_local KeptConnection::Slot* t_kept = nullptr;

// One blocking request: a private main context, current on the calling thread for the
// request's life, runs libsoup's asynchronous calls and the time-outs that cancel them. The
// callers' threads (the main thread before its loop, pool threads, the command-line modes) have
// no loop of their own that could be relied on. Within a KeptConnection scope the context is the
// scope's, and the request to the service's own address goes over the scope's session.
class Exchange {
 public:
  Exchange(const HttpClientConfig& config, const Routes& routes)
      : config_(config),
        routes_(routes),
        kept_(t_kept),
        context_(kept_ != nullptr ? kept_->context : g_main_context_new()) {
    g_main_context_push_thread_default(context_);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() {
    end_hop();
    run_out(context_);
    g_main_context_pop_thread_default(context_);
    if (kept_ == nullptr) g_main_context_unref(context_);
  }

  // The test CA, when one is configured; false when it cannot be read.
  bool load_test_ca() {
    if (config_.test_ca_file.empty()) return true;
    tls_database_.reset(g_tls_file_database_new(config_.test_ca_file.c_str(), nullptr));
    return tls_database_ != nullptr;
  }

  std::expected<HttpReply, ReplyFailure> run(std::string_view path, std::string_view body,
                                             std::optional<std::string_view> bearer,
                                             bool read_body) {
    const std::string address = config_.service_base + std::string(path);
    glib::UriPtr first(g_uri_parse(address.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!first || !is_https(first.get())) return std::unexpected(ReplyFailure::Unavailable);
    status_deadline_ = Clock::now() + config_.request_timeout;

    glib::UriPtr current(g_uri_ref(first.get()));
    std::string method = "POST";
    bool with_body = true;
    for (int redirects = 0;; ++redirects) {
      // The bearer goes only to the service's own host, also after a redirect that came back.
      const bool send_bearer = bearer && same_host(current.get(), first.get());
      // Only the first hop, to the service's own address, goes over a kept session.
      keep_hop_ = redirects == 0 && kept_ != nullptr;
      const auto sent = send(current.get(), method, with_body ? body : std::string_view(),
                             with_body, send_bearer ? bearer : std::nullopt);
      if (!sent) return std::unexpected(ReplyFailure::Unavailable);
      const unsigned status = soup_message_get_status(message_.get());
      const char* location = soup_message_headers_get_one(
          soup_message_get_response_headers(message_.get()), "Location");
      const bool redirect = status >= 300 && status < 400 && status != 304 && location != nullptr;
      if (!redirect) {
        HttpReply reply;
        reply.status = static_cast<long>(status);
        if (read_body && status >= 200 && status <= 299) {
          if (auto whole = read_whole_body()) {
            reply.body = std::move(*whole);
            reply.body_complete = true;
            // Read to its end, the reply leaves its connection fit for the next request.
            hop_clean_ = true;
          }
        }
        return reply;
      }
      if (redirects == k_max_redirects) return std::unexpected(ReplyFailure::Unavailable);
      glib::UriPtr next(
          g_uri_parse_relative(current.get(), location, G_URI_FLAGS_ENCODED, nullptr));
      // HTTPS only, for every redirect: a bearer or a token never travels in the clear.
      if (!next || !is_https(next.get())) return std::unexpected(ReplyFailure::Unavailable);
      // As browsers do: 303 asks for the target by GET, and so do 301 and 302 after a POST;
      // 307 and 308 repeat the request as it was.
      if (status == 301 || status == 302 || status == 303) {
        method = "GET";
        with_body = false;
      }
      current = std::move(next);
      end_hop();
    }
  }

 private:
  // Sends one request over a connection of its own and waits for its final status and headers:
  // false when it cannot be sent, or connecting or the status takes too long.
  bool send(GUri* uri, const std::string& method, std::string_view body, bool with_body,
            std::optional<std::string_view> bearer) {
    if (Clock::now() >= status_deadline_) return false;
    if (keep_hop_ && kept_->session && kept_->owner == &config_) {
      session_.reset(SOUP_SESSION(g_object_ref(kept_->session.get())));
    } else {
      if (keep_hop_) kept_->drop();
      session_.reset(make_session(uri));
      if (!session_) return false;
      if (keep_hop_) {
        kept_->session.reset(SOUP_SESSION(g_object_ref(session_.get())));
        kept_->owner = &config_;
      }
    }
    message_.reset(soup_message_new_from_uri(method.c_str(), uri));
    if (!message_) return false;
    soup_message_add_flags(message_.get(), SOUP_MESSAGE_NO_REDIRECT);
    // libsoup sends a POST over a new connection unless told that it may reuse an idle one.
    if (keep_hop_) soup_message_add_flags(message_.get(), SOUP_MESSAGE_IDEMPOTENT);
    SoupMessageHeaders* headers = soup_message_get_request_headers(message_.get());
    soup_message_headers_replace(headers, "Accept", "*/*");
    if (bearer) {
      const std::string value = "Bearer " + std::string(*bearer);
      soup_message_headers_replace(headers, "Authorization", value.c_str());
    }
    if (with_body) {
      GBytes* bytes = g_bytes_new(body.data(), body.size());
      soup_message_set_request_body_from_bytes(message_.get(), "application/json", bytes);
      g_bytes_unref(bytes);
    }
    // Connecting (over a new connection: resolving, TCP and the TLS handshake; over a kept one:
    // nothing) has ended once the request's headers are written; from then on only the status
    // bound counts.
    g_signal_connect_swapped(message_.get(), "wrote-headers",
                             G_CALLBACK(&Exchange::on_wrote_headers), this);

    cancellable_.reset(g_cancellable_new());
    arm<&Exchange::status_timer_>(status_deadline_ - Clock::now());
    if (config_.connect_timeout.count() > 0)
      arm<&Exchange::connect_timer_>(config_.connect_timeout);
    waiting_ = true;
    soup_session_send_async(session_.get(), message_.get(), G_PRIORITY_DEFAULT, cancellable_.get(),
                            &Exchange::on_sent, this);
    wait();
    disarm(connect_timer_);
    disarm(status_timer_);
    return stream_ != nullptr;
  }

  // The whole body within the request time-out counted from the status, and never more than
  // the reply cap: nothing when it takes longer, is larger, or breaks off.
  std::optional<std::string> read_whole_body() {
    const goffset announced =
        soup_message_headers_get_content_length(soup_message_get_response_headers(message_.get()));
    if (announced > static_cast<goffset>(MAX_REPLY_BODY_BYTES)) return std::nullopt;
    arm<&Exchange::body_timer_>(config_.request_timeout);
    std::string body;
    std::optional<std::string> outcome;
    // Whole blocks, however close to the cap: libsoup's chunked decoder cannot read into a
    // buffer shorter than a chunk's size line.
    std::vector<char> block(k_read_chunk);
    for (;;) {
      read_count_ = -1;
      waiting_ = true;
      g_input_stream_read_async(stream_.get(), block.data(), block.size(), G_PRIORITY_DEFAULT,
                                cancellable_.get(), &Exchange::on_read, this);
      wait();
      if (read_count_ < 0) break;
      if (read_count_ == 0) {
        outcome = std::move(body);
        break;
      }
      if (body.size() + static_cast<std::size_t>(read_count_) > MAX_REPLY_BODY_BYTES) break;
      body.append(block.data(), static_cast<std::size_t>(read_count_));
    }
    disarm(body_timer_);
    return outcome;
  }

  SoupSession* make_session(GUri* uri) const {
    GSocketConnectable* target = nullptr;
    const char* host = g_uri_get_host(uri);
    if (const auto route = routes_.find({host != nullptr ? host : "", port_of(uri)});
        route != routes_.end()) {
      // Test-only: connect elsewhere; TLS still checks the certificate against the URI's host.
      target = g_network_address_new(route->second.first.c_str(),
                                     static_cast<guint16>(route->second.second));
    }
    // Proxies come from GIO's resolver (the desktop's settings) and certificates are checked
    // against the system's store through GIO's TLS, both libsoup's defaults.
    auto* session =
        SOUP_SESSION(g_object_new(SOUP_TYPE_SESSION, "remote-connectable", target, nullptr));
    if (target != nullptr) g_object_unref(target);
    // The body is taken as it comes: no compressed encodings are asked for.
    soup_session_remove_feature_by_type(session, SOUP_TYPE_CONTENT_DECODER);
    if (!config_.user_agent.empty())
      soup_session_set_user_agent(session, config_.user_agent.c_str());
    GTlsDatabase* database = tls_database_ ? tls_database_.get() : system_tls_database();
    if (database != nullptr) soup_session_set_tls_database(session, database);
    return session;
  }

  void wait() {
    while (waiting_) g_main_context_iteration(context_, TRUE);
  }

  template <guint Exchange::*Timer>
  void arm(Clock::duration after) {
    guint& timer = this->*Timer;
    disarm(timer);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(after).count();
    GSource* source = g_timeout_source_new(static_cast<guint>(std::max<long long>(ms, 0)));
    g_source_set_callback(source, &Exchange::on_timeout<Timer>, this, nullptr);
    timer = g_source_attach(source, context_);
    g_source_unref(source);
  }

  void disarm(guint& timer) {
    if (timer == 0) return;
    if (GSource* source = g_main_context_find_source_by_id(context_, timer)) {
      g_source_destroy(source);
    }
    timer = 0;
  }

  void end_hop() {
    disarm(connect_timer_);
    disarm(status_timer_);
    disarm(body_timer_);
    // Aborting drops whatever is left of the reply without reading it: its connection closes.
    // A kept session whose reply was read to its end keeps its connection; otherwise it goes.
    if (session_) {
      if (keep_hop_ && hop_clean_) {
        // Closed at its end, the body hands its connection back to the session for reuse.
        if (stream_) g_input_stream_close(stream_.get(), nullptr, nullptr);
      } else {
        soup_session_abort(session_.get());
        if (keep_hop_) kept_->drop();
      }
    }
    keep_hop_ = false;
    hop_clean_ = false;
    stream_.reset();
    if (message_) g_signal_handlers_disconnect_by_data(message_.get(), this);
    message_.reset();
    session_.reset();
    cancellable_.reset();
  }

  // Whichever bound runs out, the request in flight is given up.
  template <guint Exchange::*Timer>
  static gboolean on_timeout(gpointer self) {
    auto* exchange = static_cast<Exchange*>(self);
    exchange->*Timer = 0;
    if (exchange->cancellable_) g_cancellable_cancel(exchange->cancellable_.get());
    return G_SOURCE_REMOVE;
  }

  static void on_wrote_headers(gpointer self) {
    auto* exchange = static_cast<Exchange*>(self);
    exchange->disarm(exchange->connect_timer_);
  }

  static void on_sent(GObject* session, GAsyncResult* result, gpointer self) {
    auto* exchange = static_cast<Exchange*>(self);
    glib::ErrorPtr error;
    GInputStream* stream =
        soup_session_send_finish(SOUP_SESSION(session), result, glib::out_error(error));
    exchange->stream_.reset(stream);
    exchange->waiting_ = false;
  }

  static void on_read(GObject* stream, GAsyncResult* result, gpointer self) {
    auto* exchange = static_cast<Exchange*>(self);
    glib::ErrorPtr error;
    const gssize count =
        g_input_stream_read_finish(G_INPUT_STREAM(stream), result, glib::out_error(error));
    exchange->read_count_ = error ? -1 : count;
    exchange->waiting_ = false;
  }

  const HttpClientConfig& config_;
  const Routes& routes_;
  KeptConnection::Slot* kept_;
  GMainContext* context_;
  // This hop goes over the kept session, and its reply was read to its end.
  bool keep_hop_ = false;
  bool hop_clean_ = false;
  glib::ObjectPtr<GTlsDatabase> tls_database_;
  glib::ObjectPtr<SoupSession> session_;
  glib::ObjectPtr<SoupMessage> message_;
  glib::ObjectPtr<GInputStream> stream_;
  glib::ObjectPtr<GCancellable> cancellable_;
  Clock::time_point status_deadline_{};
  guint connect_timer_ = 0;
  guint status_timer_ = 0;
  guint body_timer_ = 0;
  bool waiting_ = false;
  gssize read_count_ = -1;
};

}  // namespace

HttpClientConfig::HttpClientConfig() : service_base(kelto::build::SERVICE_BASE) {}

SigninHttpClient::SigninHttpClient(HttpClientConfig config) : config_(std::move(config)) {}

KeptConnection::KeptConnection() {
  if (t_kept != nullptr) return;
  slot_ = std::make_unique<Slot>();
  t_kept = slot_.get();
}

KeptConnection::~KeptConnection() {
  if (slot_ && t_kept == slot_.get()) t_kept = nullptr;
}

bool header_value_ok(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 32 && byte != '\t') || byte == 127) return false;
  }
  return true;
}

std::expected<HttpReply, ReplyFailure> SigninHttpClient::post(
    std::string_view path, std::string_view body, std::optional<std::string_view> bearer,
    bool read_body) const {
  if (bearer && !header_value_ok(*bearer)) return std::unexpected(ReplyFailure::Unavailable);
  const auto routes = parse_routes(config_.test_connect_to);
  if (!routes) return std::unexpected(ReplyFailure::Unavailable);
  Exchange exchange(config_, *routes);
  if (!exchange.load_test_ca()) return std::unexpected(ReplyFailure::Unavailable);
  return exchange.run(path, body, bearer, read_body);
}

HttpClientHandle signin_http_client(HttpClientConfig config) {
  return std::make_shared<SigninHttpClient>(std::move(config));
}

HttpClientHandle signin_http_client() { return signin_http_client(HttpClientConfig()); }

std::expected<nlohmann::json, ReplyFailure> read_json(const HttpReply& reply) {
  if (reply.status == 401 || reply.status == 403) return std::unexpected(ReplyFailure::Refused);
  if (reply.status < 200 || reply.status > 299) return std::unexpected(ReplyFailure::Unavailable);
  if (!reply.body_complete) return std::unexpected(ReplyFailure::BadReply);
  // The parser would skip a byte-order mark, which is not JSON.
  if (reply.body.starts_with("\xEF\xBB\xBF")) return std::unexpected(ReplyFailure::BadReply);
  auto value = nlohmann::json::parse(reply.body, nullptr, false);
  if (value.is_discarded()) return std::unexpected(ReplyFailure::BadReply);
  return value;
}

}  // namespace kelto::shared_signin
