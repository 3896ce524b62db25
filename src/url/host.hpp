// The URL Standard's host parser (internal to the parser).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace kelto::url::detail {

struct ParsedHost {
  HostKind kind = HostKind::None;
  std::string serialized;
};

// Parses the host text of an authority: "[...]" as IPv6, an opaque host for non-special
// schemes (`is_opaque`), otherwise a domain through domain to ASCII, or IPv4 when the domain
// ends in a number. nullopt is failure.
std::optional<ParsedHost> parse_host(std::string_view input, bool is_opaque);

}  // namespace kelto::url::detail
