// Small text checks the sign-in formats need: UTF-8 validity and Unicode white-space trimming.
#pragma once

#include <string_view>

namespace kelto::shared_signin::detail {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool is_utf8(std::string_view text);

// `text` without Unicode white space (the White_Space property) at either end. `text` must be
// well-formed UTF-8; a malformed sequence counts as not white space.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace kelto::shared_signin::detail
