// The two custom schemes: local assets, and the command bridge that page calls arrive through.

#include <libsoup/soup.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "platform/concat.hpp"
#include "platform/gtk/call_body_stream.hpp"
#include "platform/gtk/gtk_internal.hpp"

namespace kelto::platform::gtk {

namespace {

using nlohmann::json;

void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
  ErrorPtr error(g_error_new_literal(G_IO_ERROR, code, message));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void finish(WebKitURISchemeRequest* request, int status, std::string body, const char* content_type,
            const char* allow_origin) {
  BytesPtr bytes(g_bytes_new(body.data(), body.size()));
  ObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  ObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), gint64(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), guint(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (allow_origin != nullptr) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", allow_origin);
  }
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The least a read asks for: a body of unknown length grows the buffer by doubling from here.
constexpr std::size_t k_first_read = 64u << 10;

// The caller as the engine names it in the Origin header: local content, a remote origin, or
// no usable origin at all (absent, "null", not a URL), which the core refuses. A request from a
// page of the same scheme, and a "no-cors" one, carries no Origin header at all.
std::optional<CallOrigin> caller_origin(const char* header) {
  if (header == nullptr) return {};
  std::string_view text(header);
  if (text == k_asset_origin) return CallOrigin::local();
  auto parsed = url::parse(text);
  if (!parsed) return {};
  return CallOrigin::remote(std::move(*parsed));
}

// The channel of an event poll, "…/events?channel=<decimal>"; nothing when it names none.
std::optional<std::uint64_t> poll_channel(const char* uri) {
  auto address = uri != nullptr ? url::parse(uri) : std::nullopt;
  if (!address) return std::nullopt;
  const std::optional<std::string>& text = address->query();
  if (!text) return std::nullopt;
  constexpr std::string_view prefix = "channel=";
  std::string_view query = *text;
  if (!query.starts_with(prefix)) return std::nullopt;
  query.remove_prefix(prefix.size());
  std::uint64_t channel = 0;
  const auto [end, error] = std::from_chars(query.data(), query.data() + query.size(), channel);
  if (error != std::errc() || end != query.data() + query.size() || query.empty()) {
    return std::nullopt;
  }
  return channel;
}

// Holds the engine's request until the core's answer comes, or until the call is dropped (its
// window went away): every request is finished exactly once.
class PendingCall {
 public:
  PendingCall(WebKitURISchemeRequest* request, std::optional<std::string> origin)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), origin_(std::move(origin)) {}
  // Only an allocation failure can throw here, and that ends the process either way.
  // NOLINTNEXTLINE(bugprone-exception-escape)
  ~PendingCall() {
    if (request_ == nullptr) return;
    answer(ReplyOutcome{false, "the calling window is closed"});
  }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  void answer(const ReplyOutcome& outcome) {
    if (request_ == nullptr) return;
    // A rejection travels as a JSON string, so the page can tell it from a value.
    // Invalid UTF-8 in a rejection text is replaced rather than thrown about: this also runs
    // from the destructor.
    std::string body =
        outcome.resolved ? outcome.body
                         : json(outcome.body).dump(-1, ' ', false, json::error_handler_t::replace);
    finish(request_, outcome.resolved ? 200 : 400, std::move(body), "application/json",
           origin_ ? origin_->c_str() : nullptr);
    g_object_unref(request_);
    request_ = nullptr;
  }

 private:
  WebKitURISchemeRequest* request_;
  std::optional<std::string> origin_;
};

}  // namespace

bool read_call_body(GInputStream* stream, std::size_t limit, CallBodyBuffer& into) {
  into.clear();
  if (stream == nullptr) return true;
  while (into.size() <= limit) {
    auto room = into.room(k_first_read);
    if (!room) return false;
    const std::size_t wanted = std::min(room->size(), limit + 1 - into.size());
    ErrorPtr error;
    gssize got = g_input_stream_read(stream, room->data(), wanted, nullptr, out_error(error));
    if (got < 0) return false;
    if (got == 0) break;
    into.commit(std::size_t(got));
  }
  return true;
}

void handle_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* backend = static_cast<GtkBackend*>(data);
  const AppInfo* info = backend->info();
  auto address = url::parse(webkit_uri_scheme_request_get_uri(request));
  // Only the asset table, only under "kelto://localhost/": the whole path compared exactly.
  if (info == nullptr || !address || address->hostname() != "localhost") {
    finish_error(request, G_IO_ERROR_NOT_FOUND, "no such asset");
    return;
  }
  std::string path = address->pathname();
  if (path.starts_with('/')) path.erase(0, 1);
  auto found = info->assets.find(path);
  if (found == info->assets.end()) {
    finish_error(request, G_IO_ERROR_NOT_FOUND, "no such asset");
    return;
  }
  const std::string type =
      found->second.mime_type.empty() ? "application/octet-stream" : found->second.mime_type;
  finish(request, 200, found->second.bytes, type.c_str(), nullptr);
}

void handle_command_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  GtkNativeWindow* window = backend->window_of(webkit_uri_scheme_request_get_web_view(request));
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_header =
      headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  std::optional<std::string> allow_origin;
  if (origin_header != nullptr) allow_origin = origin_header;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Calls and event polls only: this scheme never serves a document (a navigation or a GET
  // ends in a load error), and only the shell's own web views call.
  const bool is_call = path != nullptr && std::strcmp(path, "/invoke") == 0;
  const bool is_poll = path != nullptr && std::strcmp(path, "/events") == 0;
  if (window == nullptr || method == nullptr || std::strcmp(method, "POST") != 0 ||
      !(is_call || is_poll)) {
    finish_error(request, G_IO_ERROR_NOT_SUPPORTED, "not a page call");
    return;
  }
  auto call = std::make_shared<PendingCall>(request, allow_origin);
  if (is_poll) {
    auto channel = poll_channel(webkit_uri_scheme_request_get_uri(request));
    if (!channel) {
      call->answer(ReplyOutcome{false, "the event poll names no channel"});
      return;
    }
    // Held until the channel has events: the page's listeners get them from this answer only.
    backend->host().poll_events(
        window->id(),
        EventPoll{*channel, caller_origin(origin_header), std::string(window->label())},
        [call](const ReplyOutcome& outcome) { call->answer(outcome); });
    return;
  }
  auto reject = [&](std::string text) { call->answer(ReplyOutcome{false, std::move(text)}); };
  CallBodyBuffer& body = backend->call_body();
  InvokeBodyParser& parser = backend->body_parser();
  Result<ParsedInvokeBody> parsed = fail("the call body cannot be read");
  {
    ObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
    const bool read = read_call_body(stream.get(), k_max_call_body, body);
    if (read && body.size() > k_max_call_body) {
      parsed = fail(detail::concat(
          {"the call body is larger than ", std::to_string(k_max_call_body >> 20), " MiB"}));
    } else if (read) {
      parsed = parser.parse(body);
    }
  }
  parser.settle(body);
  body.clear();
  if (!parsed) {
    reject(parsed.error().message);
    return;
  }
  InvokeRequest invoke{std::move(parsed->command), Payload(std::move(parsed->args)),
                       caller_origin(origin_header), std::string(window->label())};
  backend->host().invoke(window->id(), std::move(invoke),
                         [call](const ReplyOutcome& outcome) { call->answer(outcome); });
}

}  // namespace kelto::platform::gtk
