/*
 * Parses a semantic version by cutting the text from the right: the build part goes first, then
 * the pre-release part, and the three numbers are read from what remains. Each suffix passes
 * check_identifiers before it is stored, and each number passes parse_number. The first failure
 * ends the parse with its reason, so a caller never receives a partly filled version.
 */
#include "config/semver.hpp"

#include <algorithm>
#include <charconv>

namespace kelto::config {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view s) { return std::ranges::all_of(s, is_digit); }

std::expected<std::uint64_t, std::string> parse_number(std::string_view s, std::string_view what) {
  // all_digits is true for an empty text, so emptiness needs its own test.
  if (s.empty() || !all_digits(s)) {
    return std::unexpected(std::string(what) + " is not a number");
  }
  if (s.size() > 1 && s.front() == '0') {
    return std::unexpected(std::string(what) + " has a leading zero");
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Only digits get this far, so overflow is the one failure left: 18446744073709551615 passes,
  // 18446744073709551616 does not.
  if (ec != std::errc{} || end != s.data() + s.size()) {
    return std::unexpected(std::string(what) + " is too large");
  }
  return value;
}

// Checks a dot-separated identifier list; numeric identifiers of a pre-release part may not
// start with '0' (build identifiers may).
std::expected<void, std::string> check_identifiers(std::string_view list, bool pre_release) {
  const std::string_view what = pre_release ? "pre-release" : "build";
  while (true) {
    const auto dot = list.find('.');
    // Without a dot, the npos count makes this the whole remaining list.
    const auto id = list.substr(0, dot);
    if (id.empty()) return std::unexpected(std::string(what) + " has an empty identifier");
    if (!std::ranges::all_of(id, is_identifier_char)) {
      return std::unexpected(std::string(what) + " has a bad character");
    }
    // "0" and "01a" pass, since one is a single digit and the other is not numeric; "01" is
    // refused.
    if (pre_release && id.size() > 1 && id.front() == '0' && all_digits(id)) {
      return std::unexpected(std::string(what) + " number has a leading zero");
    }
    if (dot == std::string_view::npos) return {};
    // A trailing dot leaves an empty list, which the next turn refuses: "rc." fails on its second
    // identifier.
    list.remove_prefix(dot + 1);
  }
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  // '+' ends the pre-release part, and '-' may appear inside build identifiers, so cut the
  // build part first.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    const auto build = text.substr(plus + 1);
    if (auto ok = check_identifiers(build, false); !ok) return std::unexpected(ok.error());
    v.build = build;
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    const auto pre = text.substr(dash + 1);
    if (auto ok = check_identifiers(pre, true); !ok) return std::unexpected(ok.error());
    v.pre_release = pre;
    text = text.substr(0, dash);
  }
  std::uint64_t* const parts[] = {&v.major, &v.minor, &v.patch};
  const std::string_view names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) {
      return std::unexpected("expected three dot-separated numbers");
    }
    auto n = parse_number(text.substr(0, dot), names[i]);
    if (!n) return std::unexpected(n.error());
    *parts[i] = *n;
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  return v;
}

}  // namespace kelto::config
