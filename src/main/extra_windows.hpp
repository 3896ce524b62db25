#pragma once

// kelto_open_window: a further window of this process on the panel's own host, found again by
// its label.

#include <optional>
#include <string>
#include <string_view>

#include "platform/window.hpp"

namespace kelto::extra_windows {

inline constexpr std::string_view FALLBACK_LABEL = "kelto-game";
inline constexpr std::string_view DEFAULT_TITLE = "Kelto";
inline constexpr std::size_t MAX_LABEL = 48;

// Sizes of a new window, in logical units.
inline constexpr double DEFAULT_WIDTH = 1280;
inline constexpr double DEFAULT_HEIGHT = 800;
inline constexpr double MIN_WIDTH = 480;
inline constexpr double MIN_HEIGHT = 360;
inline constexpr double MAX_WIDTH = 7680;
inline constexpr double MAX_HEIGHT = 4320;

// The label's ASCII letters, digits, '-' and '_' in order, at most MAX_LABEL of them; the
// fallback label when none is given or none is kept.
std::string window_label(const std::optional<std::string>& requested);

// The new window's inner size: the defaults for absent values, each clamped to its bounds.
platform::LogicalSize window_size(std::optional<double> width, std::optional<double> height);

}  // namespace kelto::extra_windows
