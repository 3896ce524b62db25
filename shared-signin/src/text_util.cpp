#include "shared-signin/src/text_util.hpp"

#include <cstdint>
#include <optional>

namespace kelto::shared_signin::detail {
namespace {

struct Decoded {
  char32_t code;
  std::size_t size;
};

// Decodes the sequence at the start of `text`, or nothing when it is malformed.
std::optional<Decoded> decode_one(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t size = 0;
  char32_t code = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    size = 2, code = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    size = 3, code = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    size = 4, code = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < size) return std::nullopt;
  for (std::size_t i = 1; i < size; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (b & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return Decoded{code, size};
}

bool is_white_space_code(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the white-space sequence that ends `text`, or 0.
std::size_t trailing_white_space_size(std::string_view text) {
  // A sequence is at most 4 bytes; find the start byte of the last one.
  for (std::size_t size = 1; size <= 4 && size <= text.size(); ++size) {
    const auto lead = static_cast<unsigned char>(text[text.size() - size]);
    if ((lead & 0xC0) == 0x80) continue;
    const auto decoded = decode_one(text.substr(text.size() - size));
    if (decoded && decoded->size == size && is_white_space_code(decoded->code)) return size;
    return 0;
  }
  return 0;
}

}  // namespace

bool is_utf8(std::string_view text) {
  while (!text.empty()) {
    const auto decoded = decode_one(text);
    if (!decoded) return false;
    text.remove_prefix(decoded->size);
  }
  return true;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  while (!text.empty()) {
    const auto decoded = decode_one(text);
    if (!decoded || !is_white_space_code(decoded->code)) break;
    text.remove_prefix(decoded->size);
  }
  while (const std::size_t size = trailing_white_space_size(text)) text.remove_suffix(size);
  return text;
}

}  // namespace kelto::shared_signin::detail
