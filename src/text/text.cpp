/*
 * Byte-level UTF-8 work built on one decoding step: it reads a lead byte, narrows what may follow,
 * and reports a scalar value, the bytes used and whether they were well formed. The validating,
 * counting, cutting, lossy-copying, trimming and quoting loops call it and drop the reported
 * length from the front of a view. They end because a non-empty view yields a length of at least
 * one. No state is kept between calls, and the trimmed or cut results are views into the caller's
 * bytes.
 */
#include "text/text.hpp"

namespace kelto::text {

namespace {

// Tests the top two bits for 10, so it accepts 0x80 to 0xBF.
constexpr bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

DecodedScalar decode_next(std::string_view bytes) {
  // Length 0 makes no progress, so loops must test for empty input before they step.
  if (bytes.empty()) return {};
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return {lead, 1, true};

  // The well-formed sequences of the Unicode Standard's table 3-7: the second byte's range
  // depends on the lead byte, which rules out overlong forms, surrogates and values past
  // U+10FFFF. Anything else ends the maximal subpart.
  std::size_t needed = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    value = lead & 0x0F;
    // These bounds apply to the second byte alone. ED A0 80 would be U+D800, but A0 is above 0x9F,
    // so the step fails with length 1 and A0 is looked at afresh.
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    value = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    // Reached by stray continuation bytes 0x80 to 0xBF and by C0, C1 and F5 to FF, which start no
    // sequence.
    return {REPLACEMENT_CHARACTER, 1, false};
  }

  std::size_t length = 1;
  for (std::size_t i = 0; i < needed; ++i) {
    // Truncated input reports the bytes matched so far: E2 82 at the end of the view gives length
    // 2 and a single U+FFFD.
    if (length >= bytes.size()) return {REPLACEMENT_CHARACTER, length, false};
    const auto byte = static_cast<unsigned char>(bytes[length]);
    const bool fits = i == 0 ? (byte >= second_low && byte <= second_high) : is_continuation(byte);
    // The byte that does not fit is left out of the length, since it may itself start a character.
    if (!fits) return {REPLACEMENT_CHARACTER, length, false};
    value = (value << 6) | (byte & 0x3F);
    ++length;
  }
  return {value, length, true};
}

void append_utf8(std::string& out, char32_t scalar) {
  // Must come before the size tests, because surrogates would otherwise take the three-byte
  // branch.
  if ((scalar >= 0xD800 && scalar <= 0xDFFF) || scalar > 0x10FFFF) scalar = REPLACEMENT_CHARACTER;
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    // U+20AC splits into 2, 2 and 0x2C, giving E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    // ASCII bytes are valid alone, so they skip the full decoding step.
    if (static_cast<unsigned char>(bytes[0]) < 0x80) {
      bytes.remove_prefix(1);
      continue;
    }
    const DecodedScalar step = decode_next(bytes);
    if (!step.valid) return false;
    bytes.remove_prefix(step.length);
  }
  return true;
}

std::size_t count_scalar_values(std::string_view bytes) {
  std::size_t count = 0;
  while (!bytes.empty()) {
    bytes.remove_prefix(decode_next(bytes).length);
    ++count;
  }
  return count;
}

std::string_view first_scalar_values(std::string_view bytes, std::size_t count) {
  std::size_t end = 0;
  // The length never exceeds what remains, so `end` stays within `bytes`, and a large `count`
  // returns the whole view.
  for (; count > 0 && end < bytes.size(); --count) end += decode_next(bytes.substr(end)).length;
  return bytes.substr(0, end);
}

std::string utf8_decode_lossy(std::string_view bytes) {
  std::string out;
  // Only a starting size: one invalid byte can grow into the three bytes of U+FFFD.
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const DecodedScalar step = decode_next(bytes);
    if (step.valid) {
      out.append(bytes.substr(0, step.length));
    } else {
      append_utf8(out, REPLACEMENT_CHARACTER);
    }
    bytes.remove_prefix(step.length);
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view utf8) {
  while (!utf8.empty()) {
    const DecodedScalar step = decode_next(utf8);
    if (!step.valid || !is_white_space(step.value)) break;
    utf8.remove_prefix(step.length);
  }
  // Every white-space character takes at most three bytes. A lead byte is never a continuation
  // byte, so a suffix that decodes whole is also a scalar boundary of a forward decoding.
  for (;;) {
    bool trimmed = false;
    for (std::size_t length = 1; length <= 3 && length <= utf8.size(); ++length) {
      const DecodedScalar step = decode_next(utf8.substr(utf8.size() - length));
      // The length must match as well, or a shorter character at the front of the suffix would
      // pass for all of it. For U+3000 (E3 80 80), lengths 1 and 2 fail on a bare continuation
      // byte and length 3 matches.
      if (step.valid && step.length == length && is_white_space(step.value)) {
        utf8.remove_suffix(length);
        trimmed = true;
        break;
      }
    }
    if (!trimmed) return utf8;
  }
}

std::string script_string(std::string_view utf8, bool escape_lt) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(utf8.size() + 2);
  out.push_back('"');
  while (!utf8.empty()) {
    const char first = utf8[0];
    // Bytes from 0x80 up fail this test whether char is signed or unsigned, so they reach the
    // decoder.
    if (first >= 0x20 && first < 0x7F && first != '"' && first != '\\' &&
        !(first == '<' && escape_lt)) {
      out.push_back(first);
      utf8.remove_prefix(1);
      continue;
    }
    const DecodedScalar step = decode_next(utf8);
    const char32_t c = step.value;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case 0x2028:
        out += "\\u2028";
        break;
      case 0x2029:
        out += "\\u2029";
        break;
      default:
        if (c < 0x20 || c == 0x7F || (c == '<' && escape_lt)) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0x0F]);
        } else if (step.valid) {
          out.append(utf8.substr(0, step.length));
        } else {
          append_utf8(out, REPLACEMENT_CHARACTER);
        }
    }
    utf8.remove_prefix(step.length);
  }
  out.push_back('"');
  return out;
}

std::string ascii_lower(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An empty list gives false, while an empty ending matches any text.
bool ends_with_any(std::string_view text, std::span<const std::string_view> endings) {
  for (const std::string_view ending : endings) {
    if (text.ends_with(ending)) return true;
  }
  return false;
}

}  // namespace kelto::text
