/*
 * Turns the host text of a URL into a kind and a canonical string, or nullopt on failure.
 * Bracketed text goes to the IPv6 parser and opaque hosts are checked and percent-encoded. Other
 * input is percent-decoded, converted to ASCII and checked for forbidden characters, and only then
 * is its last label examined to choose between IPv4 and a domain. Both address parsers build
 * numbers first and print from those, so different spellings of an address give the same text.
 */
#include "url/host.hpp"

#include <array>
#include <cstdint>
#include <vector>

#include "url/encode.hpp"

namespace kelto::url::detail {

namespace {

bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // '%' is refused because decoding happens just once: "%2541" becomes "%41", and the remaining
  // '%' fails the host.
  return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

// Numbers past 2^32 only ever mean failure, so larger values saturate there.
constexpr std::uint64_t TOO_BIG = std::uint64_t{1} << 40;

// The IPv4 number parser; nullopt is failure.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // The hex prefix has to be tested before the octal one, as both start with '0'. A lone "0" stays
  // decimal, and "0x" leaves no digits and yields 0.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit = 0;
    if (radix == 16 && is_hex_digit(c)) {
      // Handles decimal digits of hex numbers too. For octal the next branch stops at '7', so "08"
      // is a failure.
      digit = static_cast<unsigned>(hex_value(c));
    } else if (c >= '0' && c < static_cast<char>('0' + (radix == 16 ? 10 : radix))) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    // Clamping after each digit keeps the next multiplication by at most 16 far inside 64 bits,
    // however long the input, and the clamped value still fails the range checks in parse_ipv4.
    if (value > TOO_BIG) value = TOO_BIG;
  }
  return value;
}

bool ends_in_a_number(std::string_view input) {
  // The last label, ignoring one empty label after a final dot.
  if (input.ends_with('.')) input.remove_suffix(1);
  const std::size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    // Digits alone decide it, even where the number is malformed: "a.09" counts as ending in a
    // number, so parse_ipv4 then rejects it instead of it passing as a domain.
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<ParsedHost> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = input.find('.', start);
    parts.push_back(input.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Drops the empty part after one final dot. Another empty part, as in "1..2", fails in
  // parse_ipv4_number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto number = parse_ipv4_number(parts[i]);
    if (!number) return std::nullopt;
    numbers[i] = *number;
  }
  const std::size_t count = parts.size();
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all bytes the earlier parts leave. With three parts its limit is 2^16,
  // so "1.2.3" is accepted and becomes 1.2.0.3.
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t address = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));

  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return ParsedHost{HostKind::IPv4, std::move(out)};
}

std::optional<ParsedHost> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const std::size_t n = input.size();
  // Reading past the end gives -1, which no byte can equal, so the lookahead below needs no
  // separate bounds checks.
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    // A "::" uses up one piece, left as zero, and `compress` records the index just after it.
    ++piece_index;
    compress = piece_index;
  }
  while (at(pointer) != -1) {
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      // A second "::" would make the number of missing pieces ambiguous.
      if (compress) return std::nullopt;
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && at(pointer) != -1 && is_hex_digit(static_cast<char>(at(pointer)))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(static_cast<char>(at(pointer))));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hex, so go back and read them again as decimal.
      pointer -= length;
      // The dotted form fills two pieces, so it can start at index 6 at the latest.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (at(pointer) == -1 || !is_ascii_digit(static_cast<char>(at(pointer)))) {
          return std::nullopt;
        }
        while (at(pointer) != -1 && is_ascii_digit(static_cast<char>(at(pointer)))) {
          const int number = at(pointer) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A further digit after a leading 0 is refused, so "01" fails while "0" is fine.
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(pointer) == ':') {
      ++pointer;
      // A single trailing colon, as in "1:", must be followed by another piece.
      if (at(pointer) == -1) return std::nullopt;
    } else if (at(pointer) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, last one first, and zeros take their place. For
    // "::1", compress is 1 and piece_index is 2, so one swap carries the 1 from index 1 to index
    // 7.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Without "::", all eight pieces must have been given.
    return std::nullopt;
  }

  // Serialise with the first longest run of two or more zero pieces compressed.
  std::size_t best_start = 8, best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    // Starting from length 1 ignores a lone zero piece, and the strict comparison keeps the
    // earlier of two equal runs. A best_start of 8 means no run was found.
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // After an earlier piece its own ':' is already written, so one more completes "::". At
      // index 0 both are needed.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 0xF;
      // Skips leading zeros but keeps the last digit, so a zero piece prints as "0".
      if (leading && digit == 0 && shift != 0) continue;
      leading = false;
      out.push_back(hex[digit]);
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return ParsedHost{HostKind::IPv6, std::move(out)};
}

std::optional<ParsedHost> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
  }
  ParsedHost host{HostKind::Opaque, {}};
  // '%' is neither forbidden here nor in this encode set, so existing percent sequences pass
  // through unchanged.
  append_encoded(host.serialized, input, EncodeSet::C0Control);
  return host;
}

}  // namespace

std::optional<ParsedHost> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) {
    if (input.empty()) return ParsedHost{HostKind::Empty, {}};
    return parse_opaque_host(input);
  }
  // Percent-decoded bytes that are not UTF-8 read as U+FFFD, which domain to ASCII refuses.
  const std::string domain = percent_decode(input);
  auto ascii = domain_to_ascii(domain, false);
  if (!ascii) return std::nullopt;
  // Has to follow decoding and conversion: "a%2Fb" shows its '/' only now, and domain_to_ascii
  // merely lower-cases ASCII names without rejecting such characters.
  for (char c : *ascii) {
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ParsedHost{HostKind::Domain, std::move(*ascii)};
}

}  // namespace kelto::url::detail
