#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "panel/panel.hpp"

namespace kelto {

// The start address: the panel address's text unless `first_argument` passes its same-host rule;
// then the argument's text itself, unchanged.
std::string choose_start_address(std::optional<std::string_view> first_argument,
                                 const panel::PanelAddress& panel);

// The primary language identifier (the low 10 bits of a Windows language id) of the user's UI
// language, read from the locale: the first of LANGUAGE (its first entry), LC_ALL, LC_MESSAGES
// and LANG that is set and not empty. 0 when unknown.
std::uint16_t user_ui_primary_language();

// The primary language identifier of a locale name such as "fa_IR.UTF-8" or "en"; 0 when unknown.
std::uint16_t primary_language_of_locale(std::string_view locale);

inline constexpr std::uint16_t LANG_PERSIAN = 0x29;
inline constexpr std::uint16_t LANG_ENGLISH = 0x09;
inline constexpr std::uint16_t LANG_ARABIC = 0x01;

inline constexpr std::string_view PERSIAN_TITLE =
    "\u0628\u06cc\u0645\u0647 \u0648 \u0645\u062f\u06cc\u0631\u06cc\u062a\u0650 "
    "\u0631\u06cc\u0633\u06a9";
inline constexpr std::string_view ENGLISH_TITLE = "Insurance & Risk";

// The window title for a primary language identifier.
std::string_view window_title_for_language(std::uint16_t primary_language);

// The window title for the user's UI language.
std::string localized_window_title();

}  // namespace kelto
