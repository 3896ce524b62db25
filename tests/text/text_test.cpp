/*
 * Table tests for the UTF-8 text helpers: script literals, white space, repair of ill-formed
 * bytes, and decoding, counting and cutting by scalar value. Inputs are spelled as byte escapes so
 * that broken sequences can be written down. Several helpers are also checked against each other,
 * with `utf8_decode_lossy` giving the repaired text that the others must agree with.
 */
#include "text/text.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace {

using namespace kelto::text;

// U+FFFD, the replacement character, as its three UTF-8 bytes.
const std::string FFFD = "\xEF\xBF\xBD";

TEST(ScriptString, Cases) {
  struct Case {
    std::string input;
    bool escape_lt;
    std::string want;
  };
  // U+007F, U+2028 and U+2029 are escaped although JSON allows them raw; Persian letters and emoji
  // pass through as bytes. In "bad\xFF\xC3" the stray byte and the cut lead each become one
  // U+FFFD.
  const Case cases[] = {
      {"", false, R"("")"},
      {"plain", false, R"("plain")"},
      {R"(say "hi" \ bye)", false, R"("say \"hi\" \\ bye")"},
      {"</script><script>x()</script>", true, R"("\u003c/script>\u003cscript>x()\u003c/script>")"},
      {"<b>", false, R"("<b>")"},
      {"a\nb\rc\td\be\ff", false, R"("a\nb\rc\td\be\ff")"},
      {std::string("\0\x01\x1F\x7F", 4), false, R"("\u0000\u0001\u001f\u007f")"},
      {"line\xE2\x80\xA8sep\xE2\x80\xA9", false, R"("line\u2028sep\u2029")"},
      {"\xD8\xA8\xDB\x8C\xD9\x85\xD9\x87", false, "\"\xD8\xA8\xDB\x8C\xD9\x85\xD9\x87\""},
      {"bad\xFF\xC3", false, "\"bad" + FFFD + FFFD + "\""},
      {"\xF0\x9F\x98\x80", true, "\"\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    const std::string got = script_string(c.input, c.escape_lt);
    EXPECT_EQ(got, c.want) << c.input;
    // The literal is also JSON, and reads back as the (repaired) text.
    const auto parsed = nlohmann::json::parse(got, nullptr, false);
    // The parser was told not to throw, so bad JSON shows up here as a discarded value.
    ASSERT_FALSE(parsed.is_discarded()) << got;
    EXPECT_EQ(parsed.get<std::string>(), utf8_decode_lossy(c.input)) << got;
  }
}

TEST(WhiteSpace, ExactProperty) {
  const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                             0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : spaces)
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
  // Close neighbours of the real ones: 0x08 and 0x0E enclose the range 0x09 to 0x0D, 0x84 and 0x86
  // enclose 0x85. The zero-width characters do not count as white space, and a value past U+10FFFF
  // is simply false.
  const char32_t others[] = {0x00,   0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,    0x180E,
                             0x200B, 0x200C, 0x2060, 0xFEFF, 0x3001, 0xFFFD, 0x110000};
  for (char32_t c : others)
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
}

TEST(TrimWhiteSpace, Cases) {
  // Some literals are split because a hex escape swallows every hex digit after it: "\x80"
  // followed directly by "fa" would be read as one escape.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\r\n ", ""},
      {"  token\n", "token"},
      {"\xE3\x80\x80"
       "fa\xE3\x80\x80",
       "fa"},  // U+3000 at both ends
      {"\xC2\x85"
       "x y\xC2\x85",
       "x y"},                                                     // U+0085 at both ends
      {"\xC2\xA0\xE2\x80\x83x\xE2\x80\xAF\xE2\x81\x9F", "x"},      // NBSP, em space, NNBSP, MMSP
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not white space
      {" \xFF x \xFF ", "\xFF x \xFF"},                            // stops at invalid bytes
      {" \x85", "\x85"},          // a lone continuation byte is not U+0085
      {"\xE3\x80 ", "\xE3\x80"},  // a cut U+3000 is not white space
      {"a\xC2\xA0", "a"},
  };
  for (const auto& [input, want] : cases) {
    // The message repairs the input first, since `dump` throws on invalid UTF-8.
    EXPECT_EQ(trim_white_space(input), want) << nlohmann::json(utf8_decode_lossy(input)).dump();
  }
}

// Each maximal subpart of an ill-formed sequence becomes one U+FFFD (the Unicode Standard's
// table 3-8 examples and their kin).
TEST(Utf8DecodeLossy, MaximalSubparts) {
  // In "\xE1\x80\xC3\xA9" the first two bytes begin a three-byte character that C3 cannot
  // continue, so they become one U+FFFD and C3 A9 is kept. In "\xE0\x80\xAF" 80 may not follow E0
  // at all, so each byte is replaced on its own.
  const std::pair<std::string, std::string> cases[] = {
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
      {"\x80", FFFD},
      {"\xC0\xAF", FFFD + FFFD},                        // overlong lead
      {"\xE0\x80\xAF", FFFD + FFFD + FFFD},             // overlong three-byte
      {"\xED\xA0\x80", FFFD + FFFD + FFFD},             // surrogate
      {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},  // past U+10FFFF
      {"\xE1\x80", FFFD},                               // truncated: one subpart
      {"\xF0\x9F\x98", FFFD},
      {"\xF0\x9F\x98"
       "A",
       FFFD + "A"},
      {"\xE1\x80\xC3\xA9", FFFD + "\xC3\xA9"},
      {"a\xFF"
       "b\xFE",
       "a" + FFFD + "b" + FFFD},
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + FFFD + FFFD + FFFD + "b" + FFFD + "c" + FFFD + FFFD + "d"},
      {std::string("\0x", 2), std::string("\0x", 2)},
  };
  for (const auto& [input, want] : cases) {
    EXPECT_EQ(utf8_decode_lossy(input), want) << nlohmann::json(want).dump();
    // Text is valid exactly when the repair leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(input), input == want);
    // An ill-formed subpart counts as one, the same as the U+FFFD that replaces it.
    EXPECT_EQ(count_scalar_values(input), count_scalar_values(want));
  }
}

TEST(DecodeNext, ScalarValuesAndLengths) {
  struct Case {
    std::string bytes;
    char32_t value;
    std::size_t length;
    bool valid;
  };
  // The valid rows sit at the edges of the two-, three- and four-byte ranges. On bad input the
  // length is that of the subpart to skip: 3 for the cut "\xF4\x8F\xBF", 1 for F5, which can begin
  // nothing. Empty input gives length 0, so a loop that advances by the length must stop at the
  // end by itself.
  const Case cases[] = {
      {"", 0, 0, false},
      {"A", 'A', 1, true},
      {"\xC2\x80", 0x80, 2, true},
      {"\xDF\xBF", 0x7FF, 2, true},
      {"\xE0\xA0\x80", 0x800, 3, true},
      {"\xEF\xBF\xBF", 0xFFFF, 3, true},
      {"\xF0\x90\x80\x80", 0x10000, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\xF4\x8F\xBF", 0xFFFD, 3, false},
      {"\xF5\x80", 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    const DecodedScalar got = decode_next(c.bytes);
    EXPECT_EQ(static_cast<std::uint32_t>(got.value), static_cast<std::uint32_t>(c.value));
    EXPECT_EQ(got.length, c.length);
    EXPECT_EQ(got.valid, c.valid);
  }
  // The speech command counts scalar values: 400 Persian letters are 400, not 800 bytes.
  std::string persian;
  for (int i = 0; i < 400; ++i) persian += "\xD8\xA8";
  EXPECT_EQ(count_scalar_values(persian), 400u);
}

TEST(FirstScalarValues, NeverCutsACharacter) {
  struct Case {
    std::string bytes;
    std::size_t count;
    std::string want;
  };
  // The count is in scalar values: 2 takes a two-byte letter and a four-byte emoji, six bytes, and
  // leaves the "z". A count past the end gives the whole text, and ill-formed bytes come back as
  // they were, not repaired.
  const Case cases[] = {
      {"", 3, ""},
      {"abc", 0, ""},
      {"abc", 2, "ab"},
      {"abc", 9, "abc"},
      {"\xD8\xA8\xF0\x9F\x98\x80z", 2, "\xD8\xA8\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98"
       "ab",
       2,
       "\xF0\x9F\x98"
       "a"},  // a cut sequence counts as one
      {"\xFF\xFEx", 1, "\xFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_scalar_values(c.bytes, c.count), c.want) << c.count;
  }
  std::string persian;
  for (int i = 0; i < 450; ++i) persian += "\xD8\xA8";
  // 450 letters of two bytes are cut to 400, hence 800 bytes.
  EXPECT_EQ(first_scalar_values(persian, 400).size(), 800u);
}

TEST(AppendUtf8, RoundTripsAndRepairs) {
  // One value for each encoded length, from one byte to four.
  for (char32_t c : {char32_t{0x41}, char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F600}}) {
    std::string out;
    append_utf8(out, c);
    EXPECT_EQ(static_cast<std::uint32_t>(decode_next(out).value), static_cast<std::uint32_t>(c));
    EXPECT_EQ(decode_next(out).length, out.size());
  }
  // Surrogates and values past U+10FFFF have no UTF-8 form; U+FFFD is appended in their place, so
  // the output stays valid.
  for (char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    std::string out;
    append_utf8(out, bad);
    EXPECT_EQ(out, FFFD);
  }
}

}  // namespace
