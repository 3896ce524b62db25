// The millisecond clock of stamps and records.
#pragma once

#include <chrono>
#include <cstdint>

namespace kelto::shared_signin {

// Whole milliseconds since the Unix epoch of `at`; 0 for an instant before the epoch.
std::int64_t unix_ms(std::chrono::system_clock::time_point at);

// Whole milliseconds since the Unix epoch from the system clock; 0 before 1970.
std::int64_t now_ms();

}  // namespace kelto::shared_signin
