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

}  // namespace kelto::platform::gtk
