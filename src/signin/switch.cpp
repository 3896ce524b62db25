/*
 * Decides whether shared sign-in is on, leaning towards on: only a readable "0" turns it off. So "
 * 0 " counts as off, while "00" and "false" leave it on.
 */
#include "signin/switch.hpp"

#include "text/text.hpp"

namespace kelto::signin {

bool switch_value_is_on(const std::optional<std::string_view>& value) {
  if (!value) return true;
  // A value that is not Unicode text cannot say "0".
  if (!text::is_valid_utf8(*value)) return true;
  return text::trim_white_space(*value) != "0";
}

bool shared_signin_enabled(const shared_signin::EnvLookup& env) {
  const auto value = env(SWITCH_VARIABLE);
  if (!value) return true;
  return switch_value_is_on(std::string_view(*value));
}

bool shared_signin_enabled() { return shared_signin_enabled(shared_signin::process_env); }

}  // namespace kelto::signin
