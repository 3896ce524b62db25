// Percent-encoding of query parameter values.
#pragma once

#include <string>
#include <string_view>

namespace kelto::shared_signin {

// Every byte but ASCII letters, digits and - . _ ~ as '%' and two upper-case hex digits.
std::string pct_encode(std::string_view text);

}  // namespace kelto::shared_signin
