#pragma once

// kelto_window_ctl: the page sizes, frames, maximises, closes or raises its own window.

#include <optional>
#include <string_view>

#include "platform/window.hpp"

namespace kelto::window_ctl {

enum class WindowOp { Size, Close, Front, Framed, Frameless, Maximize, Fullscreen };

// The operation of an exact, case-sensitive word; nothing for any other word.
std::optional<WindowOp> parse_window_op(std::string_view word);

// Bounds of "size", in logical units.
inline constexpr double DEFAULT_WIDTH = 1280;
inline constexpr double DEFAULT_HEIGHT = 800;
inline constexpr double MIN_WIDTH = 320;
inline constexpr double MIN_HEIGHT = 240;
inline constexpr double MAX_WIDTH = 7680;
inline constexpr double MAX_HEIGHT = 4320;

// The size "size" asks for: the defaults for absent values, each clamped to its bounds.
platform::LogicalSize requested_size(std::optional<double> width, std::optional<double> height);

// Runs the operation's steps on `window` in order; the first failure of a step whose failure
// counts is returned, the others are dropped.
platform::Result<void> apply_window_op(const platform::Window& window, WindowOp op,
                                       platform::LogicalSize size);

}  // namespace kelto::window_ctl
