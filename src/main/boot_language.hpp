#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_manifest.hpp"

namespace kelto {

// The last token of a `reg query` output: the last non-empty run of characters between Unicode
// white space, after decoding the bytes as UTF-8 with replacement. Empty when there is none.
std::string last_reg_token(std::string_view output);

// An unsigned 32-bit decimal number: digits only, one optional leading '+'.
std::optional<std::uint32_t> parse_reg_number(std::string_view token);

// "fa", "en" or "ar" for a stored Windows language id (only its low 10 bits count), else none.
std::optional<std::string> boot_language_of_id(std::uint32_t language_id);

// The registry keys to query, in order: one for the publisher when configured, one for the
// identifier's second dot-separated label when the identifier holds a '.'.
std::vector<std::string> boot_language_keys(const config::AppConfig& config);

// The installer's "Installer Language" value through the `reg` tool, one key of `keys` (as
// `boot_language_keys` gives them) after another, until one yields a number. Never fails: every
// problem moves on to the next key, or to none; a query that outlives the helper wait limit is
// ended and counts as one that could not run.
std::optional<std::string> find_boot_language(const std::vector<std::string>& keys);

}  // namespace kelto
