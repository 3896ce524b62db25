/*
 * Converts system-clock instants to whole epoch milliseconds; now_ms passes the current time
 * through unix_ms.
 */
#include "shared-signin/src/clock.hpp"

namespace kelto::shared_signin {

std::int64_t unix_ms(std::chrono::system_clock::time_point at) {
  const auto since = at.time_since_epoch();
  if (since < std::chrono::system_clock::duration::zero()) return 0;
  // The cast truncates: 1.9999 s gives 1999.
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

std::int64_t now_ms() { return unix_ms(std::chrono::system_clock::now()); }

}  // namespace kelto::shared_signin
