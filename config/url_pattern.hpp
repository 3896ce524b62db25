#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace kelto::config {

// A URL pattern in the constructor-string syntax of the WHATWG URL Pattern standard, limited to
// what the access policy needs: a scheme and a host, the host either exact or "*." followed by a
// domain, and an optional port. Everything else (user name, password, path, query, fragment)
// matches anything. A pattern that gives more than that (a path other than "/", a query, a
// fragment, user info, groups or other wildcards) is refused rather than half understood.
class UrlPattern {
 public:
  // Compiles the text; the error is a short reason.
  static std::expected<UrlPattern, std::string> compile(std::string_view source);

  bool matches(const url::Url& address) const;
  // The same on an address already taken apart, so that one call can test several patterns
  // while copying the host only once.
  bool matches(std::string_view scheme, std::string_view hostname,
               std::optional<std::uint16_t> port) const;

  const std::string& source() const { return source_; }
  // The canonical scheme and host (for a wildcard host, the domain after "*.").
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  bool any_subdomain() const { return any_subdomain_; }
  // The port that the address must have; absent means the scheme's default port (or no port).
  std::optional<std::uint16_t> port() const { return port_; }

 private:
  UrlPattern() = default;

  std::string source_;
  std::string scheme_;
  std::string host_;
  std::string host_suffix_;  // "." + host_, for the wildcard host
  bool any_subdomain_ = false;
  std::optional<std::uint16_t> port_;
};

}  // namespace kelto::config
