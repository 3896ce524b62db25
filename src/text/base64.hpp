// Base64 as the self-update's chunks carry it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelto::text {

// Standard base64 (padding optional, TAB/LF/CR/space skipped, the first '=' ends the text,
// leftover bits dropped). The bytes, or std::nullopt for a byte outside the alphabet.
std::optional<std::string> decode_base64_chunk(std::string_view data);

}  // namespace kelto::text
