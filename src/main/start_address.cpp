/*
 * Chooses the address the shell starts on and the title of its window. For the title, the first
 * non-empty locale variable yields a language code, a table turns that into a number, and the
 * number selects one of two titles.
 */
#include "main/start_address.hpp"

#include <array>
#include <cstdlib>
#include <utility>

#include "text/text.hpp"

namespace kelto {

std::string choose_start_address(std::optional<std::string_view> first_argument,
                                 const panel::PanelAddress& panel) {
  // The missing argument is tested first, because the same-host check dereferences it.
  if (!first_argument || !panel.same_host_address(*first_argument)) return panel.text();
  return std::string(*first_argument);
}

std::uint16_t primary_language_of_locale(std::string_view locale) {
  // "fa_IR.UTF-8" is cut at the underscore to "fa"; a name without a separator, such as "en", is
  // kept whole.
  const auto end = locale.find_first_of("_.@-");
  const std::string code = text::ascii_lower(locale.substr(0, end));
  // Primary language identifiers of the Windows table, for the languages a user is likely to run.
  static constexpr std::array<std::pair<std::string_view, std::uint16_t>, 24> k_table{{
      {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06},
      {"de", 0x07}, {"el", 0x08}, {"en", 0x09}, {"es", 0x0a}, {"fi", 0x0b}, {"fr", 0x0c},
      {"he", 0x0d}, {"hu", 0x0e}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13},
      {"pl", 0x15}, {"pt", 0x16}, {"ru", 0x19}, {"tr", 0x1f}, {"ur", 0x20}, {"fa", 0x29},
  }};
  for (const auto& [name, id] : k_table) {
    if (code == name) return id;
  }
  return 0;
}

std::uint16_t user_ui_primary_language() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string_view text(value);
    // LANGUAGE is a colon-separated list of preferences; the first one counts.
    if (std::string_view(name) == "LANGUAGE") text = text.substr(0, text.find(':'));
    // The first non-empty variable decides even when its language is unknown: LC_ALL=C gives 0 and
    // LANG is not read.
    return primary_language_of_locale(text);
  }
  return 0;
}

std::string_view window_title_for_language(std::uint16_t primary_language) {
  // The mask drops the sublanguage bits, so 0x0429 becomes 0x29; an unknown language, 0, gets the
  // English title.
  return (primary_language & 0x3ff) == LANG_PERSIAN ? PERSIAN_TITLE : ENGLISH_TITLE;
}

std::string localized_window_title() {
  return std::string(window_title_for_language(user_ui_primary_language()));
}

}  // namespace kelto
