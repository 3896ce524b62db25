#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kelto::config {

// A version by the rules of Semantic Versioning 2.0.0. The pre-release and build parts are kept
// as the text after '-' and '+' (empty when absent); both are already checked identifier lists.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;

  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]". Numbers have no leading zeros and fit 64 bits;
// identifiers are non-empty runs of [0-9A-Za-z-], and numeric pre-release identifiers have no
// leading zeros. The error is a short reason.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

}  // namespace kelto::config
