#pragma once

#include <array>
#include <string_view>

namespace kelto::platform {

// The window group's queries, which the platform answers for real. The application's permission
// manifest grants exactly these by default, so both take the names from here.
inline constexpr std::array<std::string_view, 28> WINDOW_QUERY_COMMANDS = {
    "activity_name",      "available_monitors", "current_monitor", "cursor_position",
    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
    "scale_factor",       "scene_identifier",   "theme",           "title"};

}  // namespace kelto::platform
