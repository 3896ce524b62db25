// Percent-encoding as the URL Standard defines it (internal to the parser).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelto::url::detail {

// The URL Standard's percent-encode sets; each includes the ones before it where the standard
// says so. Every byte at or above 0x80 is in every set.
enum class EncodeSet : std::uint8_t {
  C0Control = 1,
  Fragment = 2,
  Query = 4,
  SpecialQuery = 8,
  Path = 16,
  Userinfo = 32,
};

namespace table {

constexpr std::array<std::uint8_t, 128> build() {
  std::array<std::uint8_t, 128> t{};
  auto add = [&t](std::string_view chars, std::uint8_t sets) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= sets;
  };
  constexpr std::uint8_t fragment = 2, query = 4, special_query = 8, path = 16, userinfo = 32;
  for (int c = 0; c < 0x20; ++c) t[c] = 0x3F;
  t[0x7F] = 0x3F;
  add(" \"<>", fragment | query | special_query | path | userinfo);
  add("`", fragment | path | userinfo);
  add("#", query | special_query | path | userinfo);
  add("'", special_query);
  add("?^{}", path | userinfo);
  add("/:;=@[\\]|", userinfo);
  return t;
}

inline constexpr std::array<std::uint8_t, 128> sets = build();

}  // namespace table

inline bool in_set(unsigned char byte, EncodeSet set) {
  return byte >= 0x80 || (table::sets[byte] & static_cast<std::uint8_t>(set)) != 0;
}

inline void append_percent_encoded_byte(std::string& out, unsigned char byte) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(hex[byte >> 4]);
  out.push_back(hex[byte & 0x0F]);
}

// Appends UTF-8 `bytes` percent-encoded with `set`.
inline void append_encoded(std::string& out, std::string_view bytes, EncodeSet set) {
  std::size_t plain_start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (!in_set(byte, set)) continue;
    out.append(bytes.substr(plain_start, i - plain_start));
    append_percent_encoded_byte(out, byte);
    plain_start = i + 1;
  }
  out.append(bytes.substr(plain_start));
}

inline bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Percent-decoding: "%XX" with two hex digits becomes that byte, everything else stays.
inline std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && is_hex_digit(input[i + 1]) &&
        is_hex_digit(input[i + 2])) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

inline bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace kelto::url::detail
