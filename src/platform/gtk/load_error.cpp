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
  k_proxy_authentication = 18,
};

std::int32_t io_status(int code) {
  switch (code) {
    case G_IO_ERROR_CANCELLED:
      return k_cancelled;
    case G_IO_ERROR_TIMED_OUT:
      return k_timeout;
    case G_IO_ERROR_HOST_NOT_FOUND:
      return k_host_not_resolved;
    case G_IO_ERROR_CONNECTION_REFUSED:
      return k_cannot_connect;
    case G_IO_ERROR_HOST_UNREACHABLE:
    case G_IO_ERROR_NETWORK_UNREACHABLE:
    case G_IO_ERROR_PROXY_FAILED:
    case G_IO_ERROR_PROXY_NOT_ALLOWED:
      return k_server_unreachable;
    case G_IO_ERROR_PROXY_AUTH_FAILED:
    case G_IO_ERROR_PROXY_NEED_AUTH:
      return k_proxy_authentication;
    case G_IO_ERROR_CONNECTION_CLOSED:
      return k_connection_aborted;
    case G_IO_ERROR_NOT_CONNECTED:
      return k_disconnected;
    case G_IO_ERROR_INVALID_DATA:
      return k_invalid_response;
    default:
      return k_unknown;
  }
}

std::int32_t tls_error_status(int code) {
  switch (code) {
    case G_TLS_ERROR_BAD_CERTIFICATE:
      return k_certificate_invalid;
    case G_TLS_ERROR_CERTIFICATE_REQUIRED:
      return k_client_certificate;
    case G_TLS_ERROR_EOF:
      return k_connection_reset;
    case G_TLS_ERROR_NOT_TLS:
    case G_TLS_ERROR_HANDSHAKE:
      return k_invalid_response;
    default:
      return k_unknown;
  }
}

std::int32_t soup_status(int code) {
  switch (code) {
    case SOUP_SESSION_ERROR_PARSING:
    case SOUP_SESSION_ERROR_ENCODING:
      return k_invalid_response;
    case SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS:
    case SOUP_SESSION_ERROR_REDIRECT_NO_LOCATION:
    case SOUP_SESSION_ERROR_REDIRECT_BAD_URI:
      return k_redirect_failed;
    default:
      return k_unexpected;
  }
}

}  // namespace

std::int32_t web_error_status(GQuark domain, int code) {
  if (domain == WEBKIT_NETWORK_ERROR) {
    if (code == WEBKIT_NETWORK_ERROR_CANCELLED) return k_web_error_cancelled;
    if (code == WEBKIT_NETWORK_ERROR_TRANSPORT) return k_cannot_connect;
    return k_unknown;
  }
  // A load that gives way to a new navigation ends with this policy error.
  if (domain == WEBKIT_POLICY_ERROR) {
    return code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE
               ? k_web_error_cancelled
               : k_unknown;
  }
  if (domain == G_IO_ERROR) return io_status(code);
  if (domain == G_RESOLVER_ERROR) {
    return code == G_RESOLVER_ERROR_NOT_FOUND || code == G_RESOLVER_ERROR_TEMPORARY_FAILURE
               ? k_host_not_resolved
               : k_unknown;
  }
  if (domain == G_TLS_ERROR) return tls_error_status(code);
  if (domain == SOUP_SESSION_ERROR) return soup_status(code);
  return k_unknown;
}

std::int32_t tls_web_error_status(unsigned flags) {
  if (flags & G_TLS_CERTIFICATE_REVOKED) return k_certificate_revoked;
  if (flags & G_TLS_CERTIFICATE_EXPIRED) return k_certificate_expired;
  if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY) return k_common_name_incorrect;
  return k_certificate_invalid;
}

}  // namespace kelto::platform::gtk
