#include "shared-signin/src/json_text.hpp"

#include <algorithm>

#include "text/text.hpp"

namespace kelto::shared_signin::detail {

bool append_json_string(std::string& out, std::string_view text) {
  if (!kelto::text::is_valid_utf8(text)) return false;
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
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
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += HEX[byte >> 4];
          out += HEX[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return true;
}

std::optional<std::string> compact_object(
    std::vector<std::pair<std::string_view, BodyValue>> members) {
  // std::string_view compares through char_traits<char>, which orders bytes as unsigned.
  std::sort(members.begin(), members.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += ',';
    if (!append_json_string(out, members[i].first)) return std::nullopt;
    out += ':';
    if (const auto* text = std::get_if<std::string_view>(&members[i].second)) {
      if (!append_json_string(out, *text)) return std::nullopt;
    } else {
      out += std::get<bool>(members[i].second) ? "true" : "false";
    }
  }
  out += '}';
  return out;
}

}  // namespace kelto::shared_signin::detail
