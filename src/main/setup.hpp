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

// The shell's two hooks on the platform. The prelude starts the boot language's lookup and the
// start-up sign-in step (with shared sign-in on) on the blocking pool before the display opens:
// neither needs a window, and they run beside the display's start and the window's building. The
// setup hook, once on the main thread before any window exists: update slot, boot language (the
// lookup's answer), the window "main", the gate page handler.
// When a step was started, the window is built without an address; it gets its first address
// (the hand-off address, else the start address), and the sign-in watch starts, when the step
// has ended, in a routine posted to the main thread, which runs after the setup hook.
struct ShellHooks {
  platform::PreludeHook prelude;
  platform::SetupHook setup;
};
ShellHooks shell_hooks(SetupHook hook);

}  // namespace kelto
