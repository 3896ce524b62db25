#include "shared-signin/src/json_text.hpp"

#include <algorithm>

#include "text/text.hpp"

namespace kelto::shared_signin::detail {

bool append_json_string(std::string& out, std::string_view text) {
  if (!kelto::text::is_valid_utf8(text)) return false;
  // A JSON string (the script form escapes a few more characters, which JSON reads the same).
  out += kelto::text::script_string(text, false);
  return true;
}

std::optional<std::string> compact_object(
    std::vector<std::pair<std::string_view, BodyValue>> members) {
  // std::string_view compares through char_traits<char>, which orders bytes as unsigned.
  std::ranges::sort(members, {}, &std::pair<std::string_view, BodyValue>::first);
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
