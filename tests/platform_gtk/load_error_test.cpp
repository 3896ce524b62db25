// Engine load failures as the shell's web error status numbers.
#include "platform/gtk/load_error.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace kelto::platform::gtk {
namespace {

// Every engine error the map knows, and a few it does not.
TEST(LoadError, MapsEngineAndNetworkErrorsToStatusNumbers) {
  // A GError code means nothing without its domain, since every domain numbers its codes on its
  // own: G_IO_ERROR_FAILED and G_RESOLVER_ERROR_NOT_FOUND are both 0, yet the rows want status 0
  // for the first and 13 for the second.
  struct Case {
    GQuark domain;
    int code;
    // 0 is what the rows expect for a failure with no number of its own, be it a general code in a
    // known domain or a domain the map does not know.
    std::int32_t status;
    const char* what;
  };
  // The domains are quarks that GLib hands out at run time, so the table is filled when the test
  // runs and cannot be constexpr. One status can come from several domains: 14 is wanted for a
  // cancel reported by WebKit and for one reported by GIO.
  const Case cases[] = {
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, 14, "cancelled"},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_TRANSPORT, 12, "transport"},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, 0, "engine failure"},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, 14,
       "interrupted by a new navigation"},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, 0, "restricted port"},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, 14, "cancelled below the engine"},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, 7, "time-out"},
      {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, 13, "no such host"},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, 12, "refused"},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, 6, "host unreachable"},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, 6, "no route"},
      {G_IO_ERROR, G_IO_ERROR_PROXY_FAILED, 6, "proxy down"},
      {G_IO_ERROR, G_IO_ERROR_PROXY_NOT_ALLOWED, 6, "proxy refuses the host"},
      {G_IO_ERROR, G_IO_ERROR_PROXY_AUTH_FAILED, 18, "proxy refused the credentials"},
      {G_IO_ERROR, G_IO_ERROR_PROXY_NEED_AUTH, 18, "proxy wants credentials"},
      {G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, 9, "closed before any reply"},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, 10, "reset by the peer"},
      {G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, 11, "not connected"},
      {G_IO_ERROR, G_IO_ERROR_INVALID_DATA, 8, "garbage"},
      {G_IO_ERROR, G_IO_ERROR_MESSAGE_TOO_LARGE, 8, "oversized reply"},
      {G_IO_ERROR, G_IO_ERROR_FAILED, 0, "unnamed failure"},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, 13, "name not found"},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, 13, "resolver down"},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_INTERNAL, 0, "resolver fault"},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, 5, "bad certificate"},
      {G_TLS_ERROR, G_TLS_ERROR_CERTIFICATE_REQUIRED, 3, "client certificate"},
      {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, 8, "handshake protocol error"},
      {G_TLS_ERROR, G_TLS_ERROR_EOF, 9, "closed without a TLS end"},
      {G_TLS_ERROR, G_TLS_ERROR_NOT_TLS, 8, "no TLS answer, or dropped before one"},
      {G_TLS_ERROR, G_TLS_ERROR_MISC, 0, "other TLS failure"},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_PARSING, 8, "unparsable reply"},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_ENCODING, 8, "bad encoding"},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS, 15, "redirect loop"},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_REDIRECT_NO_LOCATION, 15, "redirect to nowhere"},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_REDIRECT_BAD_URI, 15, "redirect to a bad address"},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_TOO_MANY_RESTARTS, 16, "restart loop"},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_MESSAGE_ALREADY_IN_QUEUE, 16, "queued twice"},
      {g_quark_from_static_string("kelto-test-unknown-domain"), 1, 0, "unknown domain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(web_error_status(c.domain, c.code), c.status) << c.what;
  }
}

// Two functions share the work: is_http_error draws the line between 399 and 400, and
// http_error_status then picks the number. 401 gives 17 and 407 gives 18, the number the table
// above also expects for G_IO_ERROR_PROXY_NEED_AUTH; the other error replies listed give 0.
TEST(LoadError, ErrorRepliesAreUnsuccessfulWithTheirOwnStatus) {
  struct Case {
    unsigned code;
    bool error;
    std::int32_t status;
  };
  const Case cases[] = {
      {200, false, 0}, {304, false, 0}, {399, false, 0}, {400, true, 0}, {401, true, 17},
      {403, true, 0},  {404, true, 0},  {407, true, 18}, {500, true, 0}, {503, true, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_http_error(c.code), c.error) << c.code;
    // For rows that are no error the status is not compared, so nothing here fixes what
    // http_error_status returns below 400.
    if (c.error) {
      EXPECT_EQ(http_error_status(c.code), c.status) << c.code;
    }
  }
}

// The flags are a bit set, so several can be raised at once and the map has to rank them: EXPIRED
// | BAD_IDENTITY is 8 | 2 = 10 and must give 2, the number of EXPIRED alone. With no flag set the
// result is 5, the same as for an unknown authority.
TEST(LoadError, MapsCertificateFlagsToStatusNumbers) {
  struct Case {
    unsigned flags;
    std::int32_t status;
  };
  const Case cases[] = {
      {G_TLS_CERTIFICATE_BAD_IDENTITY, 1},
      {G_TLS_CERTIFICATE_EXPIRED, 2},
      {G_TLS_CERTIFICATE_REVOKED, 4},
      {G_TLS_CERTIFICATE_UNKNOWN_CA, 5},
      {G_TLS_CERTIFICATE_EXPIRED | G_TLS_CERTIFICATE_BAD_IDENTITY, 2},
      {0, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(tls_web_error_status(c.flags), c.status) << c.flags;
}

}  // namespace
}  // namespace kelto::platform::gtk
