/*
 * Checks the version parser with a table of texts it must accept, compared with the parsed parts,
 * and a table it must refuse.
 */
#include "config/semver.hpp"

#include <gtest/gtest.h>

namespace kelto::config {
namespace {

struct Valid {
  const char* text;
  SemanticVersion expected;
};

TEST(SemanticVersion, ParsesValidVersions) {
  // The last row is 2^64 - 1, the largest number a 64-bit part can hold. One more is in the
  // refused table, so overflow must be an error and not wrap around.
  const Valid cases[] = {
      {"1.0.0", {1, 0, 0, "", ""}},
      {"0.0.0", {0, 0, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.0.0-alpha", {1, 0, 0, "alpha", ""}},
      {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
      {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
      {"1.0.0-x-y-z.--", {1, 0, 0, "x-y-z.--", ""}},
      {"1.0.0+20130313144700", {1, 0, 0, "", "20130313144700"}},
      {"1.0.0+001", {1, 0, 0, "", "001"}},  // build numbers may have leading zeros
      {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, "beta", "exp.sha.5114f85"}},
      {"1.0.0+21AF26D3----117B344092BD", {1, 0, 0, "", "21AF26D3----117B344092BD"}},
      {"1.2.3-rc-1+build-7", {1, 2, 3, "rc-1", "build-7"}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}},
  };
  for (const auto& c : cases) {
    const auto v = parse_semantic_version(c.text);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error();
    EXPECT_EQ(*v, c.expected) << c.text;
  }
}

TEST(SemanticVersion, RefusesInvalidVersions) {
  // Leading zeros are refused in the three main numbers and in a numeric pre-release part such as
  // "01", though build metadata may have them. Empty parts and surrounding spaces are refused too.
  const char* const cases[] = {
      "",           "1",           "1.0",       "1.0.0.0", "01.0.0",
      "1.01.0",     "1.0.01",      "1.0.0-",    "1.0.0+",  "1.0.0-01",
      "1.0.0-a..b", "1.0.0+a..b",  "1.0.0-a_b", "v1.0.0",  " 1.0.0",
      "1.0.0 ",     "-1.0.0",      "1.-1.0",    "1..0",    "1.0.0-+",
      "+1.0.0",     "1.0.0-a+b+c", "1.0.x",     "1.0.0-é", "18446744073709551616.0.0",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(parse_semantic_version(text).has_value()) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace kelto::config
