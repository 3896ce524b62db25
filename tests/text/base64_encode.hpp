#pragma once

// An encoder for tests that hand base64 to the shell: written plainly, so that the decoder's
// fast paths are checked against something that has none.

#include <cstdint>
#include <string>
#include <string_view>

namespace kelto::text::test {

// Padded standard base64, written plainly.
inline std::string base64(std::string_view raw) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < raw.size(); i += 3) {
    std::uint32_t v = static_cast<unsigned char>(raw[i]) << 16;
    if (i + 1 < raw.size()) v |= static_cast<unsigned char>(raw[i + 1]) << 8;
    if (i + 2 < raw.size()) v |= static_cast<unsigned char>(raw[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < raw.size() ? alphabet[(v >> 6) & 63] : '=';
    out += i + 2 < raw.size() ? alphabet[v & 63] : '=';
  }
  return out;
}

}  // namespace kelto::text::test
