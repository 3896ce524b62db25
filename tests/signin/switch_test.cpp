/*
 * Checks that shared sign-in is on unless its environment variable, trimmed of Unicode white
 * space, is exactly the ASCII digit zero. A table feeds values through an injected lookup; a
 * second test then changes the value between calls and goes on to the real process environment.
 */
#include "signin/switch.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelto::signin {
namespace {

struct SwitchCase {
  const char* name;
  // `nullopt` is a variable that is not set, as opposed to one set to an empty text; both leave
  // the switch on.
  std::optional<std::string> value;
  bool on;
};

// GoogleTest finds this by argument lookup and prints the name, not the raw bytes, some of which
// are not valid UTF-8.
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class SwitchTest : public ::testing::TestWithParam<SwitchCase> {};

// " 0" trims to "0" and is off; "0 0" keeps its inner space and is on. The last value needs its
// explicit length: as a plain literal it would stop at the NUL and read as "0". The names become
// test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Values, SwitchTest,
    ::testing::Values(
        SwitchCase{"Unset", std::nullopt, true}, SwitchCase{"Empty", "", true},
        SwitchCase{"One", "1", true}, SwitchCase{"Zero", "0", false},
        SwitchCase{"SpaceZero", " 0", false}, SwitchCase{"ZeroSpaceLineFeed", "0 \n", false},
        SwitchCase{"ZeroLineFeed", "0\n", false}, SwitchCase{"ZeroInTabs", "\t0\t", false},
        SwitchCase{"ZeroInVerticalTabFormFeedReturn", "\v\f\r0\r", false},
        SwitchCase{"ZeroInUnicodeSpaces",
                   "\u00A0\u2003\u3000"
                   "0\u0085\u2029",
                   false},
        SwitchCase{"DoubleZero", "00", true}, SwitchCase{"Off", "off", true},
        SwitchCase{"False", "false", true}, SwitchCase{"No", "no", true},
        SwitchCase{"ZeroSpaceZero", "0 0", true}, SwitchCase{"FullWidthZero", "\uFF10", true},
        SwitchCase{"ArabicIndicZero", "\u0660", true},
        SwitchCase{"ZeroWidthSpaceIsNotWhiteSpace", "\u200B0", true},
        SwitchCase{"InvalidUtf8", "0\xFF", true}, SwitchCase{"InvalidUtf8Alone", "\xC0\x80", true},
        SwitchCase{"NulAfterZero", std::string("0\0", 2), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(SwitchTest, ValueDecides) {
  const auto& c = GetParam();
  EXPECT_EQ(shared_signin_enabled([&](const char* name) -> std::optional<std::string> {
              EXPECT_STREQ(name, "KELTO_SHARED_SIGNIN");
              return c.value;
            }),
            c.on);
}

TEST(SwitchTest, ReadAfreshAtEveryCall) {
  int reads = 0;
  std::optional<std::string> value = "0";
  const auto env = [&](const char*) {
    ++reads;
    return value;
  };
  EXPECT_FALSE(shared_signin_enabled(env));
  value.reset();
  EXPECT_TRUE(shared_signin_enabled(env));
  // One lookup for each call: a cached answer would leave this at 1.
  EXPECT_EQ(reads, 2);

  // The process environment, too.
  ::setenv("KELTO_SHARED_SIGNIN", " 0 ", 1);
  EXPECT_FALSE(shared_signin_enabled());
  ::unsetenv("KELTO_SHARED_SIGNIN");
  EXPECT_TRUE(shared_signin_enabled());
}

}  // namespace
}  // namespace kelto::signin
