#include "shared-signin/src/net/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <kelto/build_config.hpp>
#include <mutex>

namespace kelto::shared_signin {
namespace {

using Clock = std::chrono::steady_clock;

void ensure_curl_global() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      std::fputs("shared sign-in: libcurl cannot be initialised\n", stderr);
      std::abort();
    }
  });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

bool append(List& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  // The grown list holds the old nodes (it is usually the same head), so they are not freed.
  (void)list.release();
  list.reset(grown);
  return true;
}

// Applies the client-wide settings to `easy`; false when libcurl refuses one of them.
bool apply_settings(CURL* easy, const HttpClientConfig& config, curl_slist* connect_to) {
  bool ok = true;
  const auto set = [&](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
  if (!config.user_agent.empty()) {
    set(curl_easy_setopt(easy, CURLOPT_USERAGENT, config.user_agent.c_str()));
  }
  if (config.connect_timeout.count() > 0) {
    set(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(config.connect_timeout.count())));
  }
  set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L));
  // HTTPS only, also for every redirect: a bearer or a token never travels in the clear.
  set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L));
  if (!config.test_ca_file.empty()) {
    set(curl_easy_setopt(easy, CURLOPT_CAINFO, config.test_ca_file.c_str()));
    set(curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr));
  }
  if (connect_to != nullptr) set(curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to));
  return ok;
}

// What the callbacks learn while a transfer runs.
struct Transfer {
  CURL* easy = nullptr;
  bool read_body = true;
  bool headers_done = false;
  // Whether the response being received names a Location.
  bool has_location = false;
  long status = 0;
  Clock::time_point headers_at{};
  std::string body;
};

// Header names compare without regard to ASCII case.
bool is_location_header(std::string_view line) {
  constexpr std::string_view name = "location:";
  if (line.size() < name.size()) return false;
  return std::ranges::equal(line.substr(0, name.size()), name, [](char got, char want) {
    return (got >= 'A' && got <= 'Z' ? static_cast<char>(got + ('a' - 'A')) : got) == want;
  });
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  const std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    transfer->has_location = false;
    return bytes;
  }
  if (is_location_header(line)) {
    transfer->has_location = true;
    return bytes;
  }
  if (line != "\r\n" && line != "\n") return bytes;
  // The end of one response's headers: it is the final one unless it is informational or a
  // redirect that libcurl goes on to follow (one it refuses ends the transfer with an error).
  long code = 0;
  curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &code);
  const bool redirect = code >= 300 && code < 400 && code != 304 && transfer->has_location;
  if (code < 200 || redirect) return bytes;
  transfer->headers_done = true;
  transfer->status = code;
  transfer->headers_at = Clock::now();
  return bytes;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  // The body of a redirect that is being followed is not the reply's.
  if (!transfer->headers_done) return bytes;
  if (!transfer->read_body || transfer->status < 200 || transfer->status > 299) {
    return CURL_WRITEFUNC_ERROR;  // Nothing of this body is wanted.
  }
  transfer->body.append(data, bytes);
  return bytes;
}

int wait_ms(Clock::duration left) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
  return static_cast<int>(std::clamp<long long>(ms, 1, 200));
}

}  // namespace

HttpClientConfig::HttpClientConfig() : service_base(kelto::build::SERVICE_BASE) {}

SigninHttpClient::SigninHttpClient(HttpClientConfig config) : config_(std::move(config)) {}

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
  ensure_curl_global();
  Easy easy(curl_easy_init());
  Multi multi(curl_multi_init());
  if (!easy || !multi) return std::unexpected(ReplyFailure::Unavailable);

  List connect_to;
  for (const auto& route : config_.test_connect_to) {
    if (!append(connect_to, route)) return std::unexpected(ReplyFailure::Unavailable);
  }
  List headers;
  bool formed = append(headers, "Content-Type: application/json") &&
                // No "Expect: 100-continue" round trip before the body.
                append(headers, "Expect:");
  if (bearer) formed = formed && append(headers, "Authorization: Bearer " + std::string(*bearer));
  if (!formed) return std::unexpected(ReplyFailure::Unavailable);

  Transfer transfer;
  transfer.easy = easy.get();
  transfer.read_body = read_body;
  const std::string url = config_.service_base + std::string(path);
  bool ok = apply_settings(easy.get(), config_, connect_to.get());
  const auto set = [&](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str()));
  set(curl_easy_setopt(easy.get(), CURLOPT_POST, 1L));
  set(curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(body.size())));
  set(curl_easy_setopt(easy.get(), CURLOPT_COPYPOSTFIELDS, std::string(body).c_str()));
  set(curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get()));
  set(curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, on_header));
  set(curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &transfer));
  set(curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, on_body));
  set(curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &transfer));
  if (!ok || curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) {
    return std::unexpected(ReplyFailure::Unavailable);
  }

  // Two deadlines: the final status within the request time-out of the start, then the body
  // within the request time-out of the status.
  const auto started = Clock::now();
  std::optional<CURLcode> result;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    }
    if (result) break;
    if (transfer.headers_done && (!read_body || transfer.status < 200 || transfer.status > 299)) {
      break;  // The status is all that is wanted.
    }
    const auto deadline = transfer.headers_done ? transfer.headers_at + config_.request_timeout
                                                : started + config_.request_timeout;
    const auto now = Clock::now();
    if (now >= deadline) break;
    curl_multi_poll(multi.get(), nullptr, 0, wait_ms(deadline - now), nullptr);
  }
  curl_multi_remove_handle(multi.get(), easy.get());

  if (!transfer.headers_done) {
    // A finished transfer whose headers the callback did not mark (it cannot normally happen)
    // still has its status.
    if (result != CURLE_OK) return std::unexpected(ReplyFailure::Unavailable);
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &transfer.status);
    if (transfer.status == 0) return std::unexpected(ReplyFailure::Unavailable);
  }
  HttpReply reply;
  reply.status = transfer.status;
  reply.body_complete = result == CURLE_OK;
  if (reply.body_complete) reply.body = std::move(transfer.body);
  return reply;
}

HttpClientHandle signin_http_client(HttpClientConfig config) {
  ensure_curl_global();
  Easy probe(curl_easy_init());
  if (!probe) {
    std::fputs("shared sign-in: no HTTP client can be built\n", stderr);
    std::abort();
  }
  List connect_to;
  bool ok = true;
  for (const auto& route : config.test_connect_to) ok = ok && append(connect_to, route);
  if (!ok || !apply_settings(probe.get(), config, connect_to.get())) {
    // The family's settings do not apply here: fall back to libcurl's own defaults.
    HttpClientConfig defaults;
    defaults.user_agent.clear();
    defaults.connect_timeout = std::chrono::milliseconds(0);
    defaults.request_timeout = std::chrono::seconds(30);
    defaults.test_ca_file = config.test_ca_file;
    return std::make_shared<SigninHttpClient>(std::move(defaults));
  }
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
