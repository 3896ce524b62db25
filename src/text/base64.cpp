#include "text/base64.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace kelto::text {
namespace {

// Per byte: its 6-bit value, or one of the markers below.
constexpr std::uint8_t k_skip = 0x80;
constexpr std::uint8_t k_end = 0x81;
constexpr std::uint8_t k_bad = 0xFF;

constexpr std::string_view k_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::uint8_t, 256> make_base64_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = k_bad;
  for (std::size_t i = 0; i < k_alphabet.size(); ++i) {
    table[static_cast<unsigned char>(k_alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  for (char c : {'\t', '\n', '\r', ' '}) table[static_cast<unsigned char>(c)] = k_skip;
  table['='] = k_end;
  return table;
}

constexpr std::array<std::uint8_t, 256> k_base64 = make_base64_table();

// For the fast path: a character's 6 bits already in place for position `slot` of a group of
// four, or k_not_alphabet for anything that needs the careful path.
constexpr std::uint32_t k_not_alphabet = 0x01000000;

constexpr std::array<std::uint32_t, 256> make_group_table(int slot) {
  std::array<std::uint32_t, 256> table{};
  for (std::size_t c = 0; c < 256; ++c) {
    std::uint8_t value = k_base64[c];
    table[c] = value < 64 ? std::uint32_t{value} << (18 - 6 * slot) : k_not_alphabet;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> k_group0 = make_group_table(0);
constexpr std::array<std::uint32_t, 256> k_group1 = make_group_table(1);
constexpr std::array<std::uint32_t, 256> k_group2 = make_group_table(2);
constexpr std::array<std::uint32_t, 256> k_group3 = make_group_table(3);

// The 24 bits of a group of four characters (k_not_alphabet set when one is not in the alphabet).
inline std::uint32_t group_bits(const unsigned char* in) {
  return k_group0[in[0]] | k_group1[in[1]] | k_group2[in[2]] | k_group3[in[3]];
}

// Writes the group's three bytes, and one byte of slack that the next write covers.
inline void put_group(char* out, std::uint32_t bits) {
  std::uint32_t big = bits << 8;
  if constexpr (std::endian::native == std::endian::little) big = std::byteswap(big);
  std::memcpy(out, &big, 4);
}

}  // namespace

std::optional<std::string> decode_base64_chunk(std::string_view data) {
  std::string out;
  bool bad = false;
  out.resize_and_overwrite(data.size() / 4 * 3 + 3, [&](char* buffer, std::size_t) {
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t size = data.size();
    std::size_t i = 0;
    std::size_t n = 0;
    std::uint32_t bits = 0;
    int held = 0;
    while (i < size) {
      // Whole groups of four alphabet characters while the bit buffer is empty; the buffer has
      // room for the slack byte of every group but a last one, which is written by hand.
      if (held == 0) {
        while (i + 8 <= size) {
          std::uint32_t first = group_bits(in + i);
          std::uint32_t second = group_bits(in + i + 4);
          if (((first | second) & k_not_alphabet) != 0) break;
          put_group(buffer + n, first);
          put_group(buffer + n + 3, second);
          n += 6;
          i += 8;
        }
        while (i + 4 <= size) {
          std::uint32_t bits4 = group_bits(in + i);
          if ((bits4 & k_not_alphabet) != 0) break;
          buffer[n] = static_cast<char>(bits4 >> 16);
          buffer[n + 1] = static_cast<char>(bits4 >> 8);
          buffer[n + 2] = static_cast<char>(bits4);
          n += 3;
          i += 4;
        }
        if (i >= size) break;
      }
      std::uint8_t value = k_base64[in[i++]];
      if (value == k_skip) continue;
      if (value == k_end) break;
      if (value == k_bad) {
        bad = true;
        break;
      }
      bits = (bits << 6) | value;
      held += 6;
      if (held >= 8) {
        held -= 8;
        buffer[n++] = static_cast<char>(bits >> held);
        bits &= (1u << held) - 1;
      }
    }
    return bad ? std::size_t{0} : n;
  });
  if (bad) return std::nullopt;
  return out;
}

}  // namespace kelto::text
