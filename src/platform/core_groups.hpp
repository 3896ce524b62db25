#pragma once

#include <string_view>
#include <vector>

namespace kelto::platform {

// The commands that the platform answers in the core group `group` ("window" for the keys
// "plugin:window|..."), in byte order; empty for a group it has nothing behind. The application's
// permission manifest grants exactly these by default, so both take the names from here.
std::vector<std::string_view> core_group_commands(std::string_view group);

}  // namespace kelto::platform
