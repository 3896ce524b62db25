#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app.hpp"
#include "platform/window.hpp"

namespace kelto {

// What start-up hands the platform as its setup hook: the window title (the main window's and
// the gate page's), the start address, and the registry keys that may hold the boot language.
struct SetupHook {
  std::string title;
  std::string start_address;
  std::vector<std::string> boot_language_keys;
};

inline constexpr platform::LogicalSize MAIN_WINDOW_SIZE{1280, 800};
inline constexpr platform::LogicalSize MAIN_WINDOW_MIN_SIZE{480, 360};

// True when `address` begins with exactly the bytes "http" (no case folding, no trimming).
bool is_remote_address(std::string_view address);

// What the main window loads for `window_address` (the hand-off address or the start address):
// a remote address when it begins with "http", else the local page "index.html".
platform::WindowContent main_window_content(std::string_view window_address);

// The main window as the setup hook builds it, loading `window_address`, or nothing yet when
// there is none, with the initialisation script that carries `start_address`.
platform::WindowConfig main_window_config(std::string_view title,
                                          std::optional<std::string_view> window_address,
                                          std::string_view start_address,
                                          const std::optional<std::string>& boot_language);

// The setup hook's body, once on the main thread before any window exists: update slot, start-up
// sign-in step, boot language, the window "main", the gate page handler and the sign-in watch.
// With shared sign-in on, the sign-in step runs on the blocking pool while the window is built;
// the window gets its first address, and the watch starts, when the step has ended.
platform::Result<void> setup_shell(SetupHook hook, const platform::App& app);

}  // namespace kelto
