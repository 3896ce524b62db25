/*
 * Runs a table of pattern and label pairs through WildcardPattern and compares each answer with
 * the expected one. The rows fix the rules: a pattern covers the whole label, case counts, and '*'
 * stands for any run of characters, the empty run included.
 */
#include "config/wildcard_pattern.hpp"

#include <gtest/gtest.h>

namespace kelto::config {
namespace {

struct Case {
  const char* pattern;
  const char* label;
  bool matches;
};

TEST(WildcardPattern, MatchesWholeLabels) {
  // Literal pieces may not share characters: "a*a" needs two letters, so "a" fails and "aa" passes
  // with an empty run between them.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"main", "", false},
      {"kelto-battle-*", "kelto-battle-", true},
      {"kelto-battle-*", "kelto-battle-42", true},
      {"kelto-battle-*", "kelto-battle-*", true},
      {"kelto-battle-*", "kelto-battle", false},
      {"kelto-battle-*", "Kelto-battle-1", false},
      {"kelto-battle-*", "x-kelto-battle-1", false},
      {"*", "", true},
      {"*", "anything", true},
      {"**", "x", true},
      {"", "", true},
      {"", "a", false},
      {"*-end", "the-end", true},
      {"*-end", "-end", true},
      {"*-end", "the-end-", false},
      {"a*a", "a", false},
      {"a*a", "aa", true},
      {"a*b*c", "abc", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "acb", false},
      {"a*b*c", "abcx", false},
      {"*ab*ab*", "abab", true},
      {"*ab*ab*", "aba", false},
      {"?", "x", false},  // only '*' is special
      {"?", "?", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WildcardPattern(c.pattern).matches(c.label), c.matches)
        << '"' << c.pattern << "\" vs \"" << c.label << '"';
  }
}

}  // namespace
}  // namespace kelto::config
