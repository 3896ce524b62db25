#pragma once

// How an engine load failure maps onto the web error status numbers the shell works with
// (NavigationFailure::web_error_status).

#include <glib.h>

#include <cstdint>

namespace kelto::platform::gtk {

// The status of a failed load's GError (domain and code).
std::int32_t web_error_status(GQuark domain, int code);

// The status of a load that failed on the server's certificate (GTlsCertificateFlags).
std::int32_t tls_web_error_status(unsigned flags);

// A main-frame reply with an HTTP error status is an unsuccessful navigation.
constexpr bool is_http_error(unsigned code) { return code >= 400; }
// Its status: 401 and 407 have numbers of their own, every other error reply is unknown.
std::int32_t http_error_status(unsigned code);

// How long a main-frame load waits for its reply (the response's headers) before it is stopped.
inline constexpr guint k_reply_timeout_ms = 30'000;
// The status of a load stopped for want of a reply.
std::int32_t reply_timeout_status();

}  // namespace kelto::platform::gtk
