// Compact JSON text for the record and the service's request bodies.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kelto::shared_signin::detail {

// Appends `text` as a JSON string ('/' and non-ASCII letters unescaped; control characters,
// U+007F, U+2028 and U+2029 as escapes); false, and nothing appended, when `text` is not UTF-8.
bool append_json_string(std::string& out, std::string_view text);

// One member of a request body: a string or a boolean.
using BodyValue = std::variant<std::string_view, bool>;

// A compact JSON object of `members` with its keys in ascending byte order; nothing when a
// string is not UTF-8.
std::optional<std::string> compact_object(
    std::vector<std::pair<std::string_view, BodyValue>> members);

}  // namespace kelto::shared_signin::detail
