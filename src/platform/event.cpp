/*
 * Tests event names against one character rule and turns a refusal into the platform's error text.
 */
#include "platform/event.hpp"

#include <algorithm>

namespace kelto::platform {

namespace {

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '/' || c == ':' || c == '_';
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  // all_of holds for an empty range, so the empty name needs its own test.
  return !name.empty() && std::ranges::all_of(name, is_name_char);
}

Result<void> event_name_check(std::string_view name) {
  if (is_valid_event_name(name)) return {};
  return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
}

}  // namespace kelto::platform
