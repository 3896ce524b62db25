// Engine load failures as the shell's web error status numbers.
#include "platform/gtk/load_error.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace kelto::platform::gtk {
namespace {

TEST(LoadError, MapsEngineAndNetworkErrorsToStatusNumbers) {
  struct Case {
    GQuark domain;
    int code;
    std::int32_t status;
    const char* what;
  };
  const Case cases[] = {
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, 14, "cancelled"},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, 14,
       "interrupted by a new navigation"},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, 14, "cancelled below the engine"},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, 0, "restricted port"},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, 13, "name not found"},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, 13, "resolver down"},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, 12, "refused"},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, 7, "time-out"},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, 6, "no route"},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, 9, "closed midway"},
      {G_IO_ERROR, G_IO_ERROR_PROXY_NEED_AUTH, 18, "proxy wants credentials"},
      {G_TLS_ERROR, G_TLS_ERROR_CERTIFICATE_REQUIRED, 3, "client certificate"},
      {G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, 5, "bad certificate"},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS, 15, "redirect loop"},
      {SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_PARSING, 8, "garbage answer"},
      {g_quark_from_static_string("kelto-test-unknown-domain"), 1, 0, "unknown domain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(web_error_status(c.domain, c.code), c.status) << c.what;
  }
}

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
