#include "shared-signin/src/url/session_url.hpp"

#include <kelto/build_config.hpp>

#include "shared-signin/src/url/pct_encode.hpp"

namespace kelto::shared_signin {

std::string session_url(std::string_view service_base, std::string_view ticket,
                        std::string_view next) {
  std::string url(service_base);
  url += "/api/sso/session?ticket=";
  url += pct_encode(ticket);
  url += "&next=";
  url += pct_encode(next);
  return url;
}

std::string session_url(std::string_view ticket, std::string_view next) {
  return session_url(kelto::build::SERVICE_BASE, ticket, next);
}

}  // namespace kelto::shared_signin
