// The address of the service's hand-off page.
#pragma once

#include <string>
#include <string_view>

namespace kelto::shared_signin {

// SERVICE_BASE + "/api/sso/session?ticket=" + the encoded ticket + "&next=" + the encoded path.
std::string session_url(std::string_view ticket, std::string_view next);

// The same on another service base (tests and callers with a client of their own).
std::string session_url(std::string_view service_base, std::string_view ticket,
                        std::string_view next);

}  // namespace kelto::shared_signin
