// The switch that takes one shell out of the family's shared sign-in.
#pragma once

#include <optional>
#include <string_view>

#include "shared-signin/src/dir.hpp"

namespace kelto::signin {

// Name of the environment variable of the switch.
inline constexpr const char* SWITCH_VARIABLE = "KELTO_SHARED_SIGNIN";

// Whether a value of the switch variable leaves shared sign-in on: unset, not UTF-8, or
// anything but "0" once Unicode white space is trimmed from both ends.
bool switch_value_is_on(const std::optional<std::string_view>& value);

// Whether shared sign-in is on, read from `env` afresh at every call; nothing is cached.
bool shared_signin_enabled(const shared_signin::EnvLookup& env);

// The same on the process environment.
bool shared_signin_enabled();

}  // namespace kelto::signin
