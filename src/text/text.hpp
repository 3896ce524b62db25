// Small text helpers shared by every layer: UTF-8 decoding, Unicode white space, script strings,
// ASCII case.
// Everything here takes arbitrary bytes; invalid UTF-8 never crashes and is handled as stated.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kelto::text {

// The replacement character that stands for each maximal invalid subpart of UTF-8.
inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// One step of UTF-8 decoding: the scalar value at the front of some bytes and how many bytes it
// took. For invalid input `valid` is false, `value` is U+FFFD and `length` covers the maximal
// subpart (at least one byte), so repeated steps always make progress.
struct DecodedScalar {
  char32_t value = 0;
  std::size_t length = 0;
  bool valid = false;
};

// Decodes the scalar value at the start of `bytes`. Empty input gives length 0 and valid false.
DecodedScalar decode_next(std::string_view bytes);

// Appends the UTF-8 form of `scalar`; surrogates and values past U+10FFFF become U+FFFD.
void append_utf8(std::string& out, char32_t scalar);

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

// The number of scalar values in `bytes`, each maximal invalid subpart counting as one (as it
// would after utf8_decode_lossy).
std::size_t count_scalar_values(std::string_view bytes);

// The longest prefix of `bytes` that holds at most `count` scalar values (counted as
// count_scalar_values does), never cutting a character in two.
std::string_view first_scalar_values(std::string_view bytes, std::size_t count);

// The bytes as UTF-8 with each maximal invalid subpart replaced by U+FFFD (the Unicode and
// WHATWG Encoding "maximal subpart" practice). Valid input comes back unchanged.
std::string utf8_decode_lossy(std::string_view bytes);

// The Unicode White_Space property.
bool is_white_space(char32_t scalar);

// `utf8` without White_Space characters at either end. Trimming stops at the first invalid
// byte sequence from each side: invalid bytes are not white space.
std::string_view trim_white_space(std::string_view utf8);

// The text as a double-quoted JavaScript string literal that is also a valid JSON string:
// '"' and '\' escaped with a backslash; U+0000-U+001F, U+007F, U+2028 and U+2029 as escapes
// (\b \t \n \f \r, else \u00XX); with `escape_lt` every '<' as \u003c so that the literal
// cannot close a script element. Invalid UTF-8 is replaced with U+FFFD first.
std::string script_string(std::string_view utf8, bool escape_lt);

// The bytes with ASCII 'A'-'Z' made lower case; every other byte as it is.
std::string ascii_lower(std::string_view bytes);

// True when `text` ends with one of `endings`.
bool ends_with_any(std::string_view text, std::span<const std::string_view> endings);

}  // namespace kelto::text
