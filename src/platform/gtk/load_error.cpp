#include "platform/gtk/load_error.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "platform/web_view.hpp"

namespace kelto::platform::gtk {

namespace {

// WebView2 web error status numbers.
enum Status : std::int32_t {
  k_unknown = 0,
  k_common_name_incorrect = 1,
  k_certificate_expired = 2,
  k_client_certificate = 3,
  k_certificate_revoked = 4,
  k_certificate_invalid = 5,
  k_server_unreachable = 6,
  k_timeout = 7,
  k_invalid_response = 8,
  k_connection_aborted = 9,
  k_connection_reset = 10,
  k_disconnected = 11,
  k_cannot_connect = 12,
  k_host_not_resolved = 13,
  k_cancelled = 14,
  k_redirect_failed = 15,
  k_unexpected = 16,
  k_authentication_required = 17,
  k_proxy_authentication = 18,
};
// The gate page tells a cancelled load by the shared constant.
static_assert(k_cancelled == k_web_error_cancelled);

// One engine error (its domain and code) and the status it shows as.
struct Mapping {
  GQuark (*domain)();
  int code;
  std::int32_t status;
};

// GIO reports a peer's reset (ECONNRESET, EPIPE) as "connection closed", while a peer that
// ends the connection cleanly before any reply leaves libsoup short of input ("Connection
// terminated unexpectedly"). A server that drops the connection before the TLS handshake, by
// a close or a reset, is reported as one that does not speak TLS.
constexpr Mapping k_mappings[] = {
    {webkit_network_error_quark, WEBKIT_NETWORK_ERROR_CANCELLED, k_cancelled},
    {webkit_network_error_quark, WEBKIT_NETWORK_ERROR_TRANSPORT, k_cannot_connect},
    // A load that gives way to a new navigation ends with this policy error.
    {webkit_policy_error_quark, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE,
     k_cancelled},
    {g_io_error_quark, G_IO_ERROR_CANCELLED, k_cancelled},
    {g_io_error_quark, G_IO_ERROR_TIMED_OUT, k_timeout},
    {g_io_error_quark, G_IO_ERROR_HOST_NOT_FOUND, k_host_not_resolved},
    {g_io_error_quark, G_IO_ERROR_CONNECTION_REFUSED, k_cannot_connect},
    {g_io_error_quark, G_IO_ERROR_HOST_UNREACHABLE, k_server_unreachable},
    {g_io_error_quark, G_IO_ERROR_NETWORK_UNREACHABLE, k_server_unreachable},
    {g_io_error_quark, G_IO_ERROR_PROXY_FAILED, k_server_unreachable},
    {g_io_error_quark, G_IO_ERROR_PROXY_NOT_ALLOWED, k_server_unreachable},
    {g_io_error_quark, G_IO_ERROR_PROXY_AUTH_FAILED, k_proxy_authentication},
    {g_io_error_quark, G_IO_ERROR_PROXY_NEED_AUTH, k_proxy_authentication},
    {g_io_error_quark, G_IO_ERROR_PARTIAL_INPUT, k_connection_aborted},
    {g_io_error_quark, G_IO_ERROR_CONNECTION_CLOSED, k_connection_reset},
    {g_io_error_quark, G_IO_ERROR_NOT_CONNECTED, k_disconnected},
    {g_io_error_quark, G_IO_ERROR_INVALID_DATA, k_invalid_response},
    {g_io_error_quark, G_IO_ERROR_MESSAGE_TOO_LARGE, k_invalid_response},
    {g_resolver_error_quark, G_RESOLVER_ERROR_NOT_FOUND, k_host_not_resolved},
    {g_resolver_error_quark, G_RESOLVER_ERROR_TEMPORARY_FAILURE, k_host_not_resolved},
    {g_tls_error_quark, G_TLS_ERROR_BAD_CERTIFICATE, k_certificate_invalid},
    {g_tls_error_quark, G_TLS_ERROR_CERTIFICATE_REQUIRED, k_client_certificate},
    {g_tls_error_quark, G_TLS_ERROR_HANDSHAKE, k_invalid_response},
    {g_tls_error_quark, G_TLS_ERROR_EOF, k_connection_aborted},
    {g_tls_error_quark, G_TLS_ERROR_NOT_TLS, k_invalid_response},
    {soup_session_error_quark, SOUP_SESSION_ERROR_PARSING, k_invalid_response},
    {soup_session_error_quark, SOUP_SESSION_ERROR_ENCODING, k_invalid_response},
    {soup_session_error_quark, SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS, k_redirect_failed},
    {soup_session_error_quark, SOUP_SESSION_ERROR_REDIRECT_NO_LOCATION, k_redirect_failed},
    {soup_session_error_quark, SOUP_SESSION_ERROR_REDIRECT_BAD_URI, k_redirect_failed},
};

}  // namespace

std::int32_t web_error_status(GQuark domain, int code) {
  for (const Mapping& mapping : k_mappings) {
    if (mapping.domain() == domain && mapping.code == code) return mapping.status;
  }
  // The HTTP stack's other failures are its own faults, not the server's.
  if (domain == SOUP_SESSION_ERROR) return k_unexpected;
  return k_unknown;
}

std::int32_t http_error_status(unsigned code) {
  if (code == 401) return k_authentication_required;
  if (code == 407) return k_proxy_authentication;
  return k_unknown;
}

std::int32_t reply_timeout_status() { return k_timeout; }

std::int32_t tls_web_error_status(unsigned flags) {
  if (flags & G_TLS_CERTIFICATE_REVOKED) return k_certificate_revoked;
  if (flags & G_TLS_CERTIFICATE_EXPIRED) return k_certificate_expired;
  if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY) return k_common_name_incorrect;
  return k_certificate_invalid;
}

}  // namespace kelto::platform::gtk
