#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/app_manifest.hpp"
#include "platform/app.hpp"
#include "platform/window.hpp"

namespace kelto {

// What start-up hands the platform as its setup hook: the window title, the start address, and
// the configuration whose identity names the registry key of the boot language.
struct SetupHook {
  std::string title;
  std::string start_address;
  config::AppConfig config;
};

inline constexpr platform::LogicalSize MAIN_WINDOW_SIZE{1280, 800};
inline constexpr platform::LogicalSize MAIN_WINDOW_MIN_SIZE{480, 360};

// True when `address` begins with exactly the bytes "http" (no case folding, no trimming).
bool is_remote_address(std::string_view address);

// The main window as the setup hook builds it, loading `window_address` (the hand-off address or
// the start address) with the initialisation script that carries `start_address`.
platform::WindowConfig main_window_config(std::string_view title, std::string_view window_address,
                                          std::string_view start_address,
                                          const std::optional<std::string>& boot_language);

// The setup hook's body, once on the main thread before any window exists: update slot, start-up
// sign-in step, boot language, the window "main", the gate page handler and the sign-in watch.
platform::Result<void> setup_shell(SetupHook hook, const platform::App& app);

}  // namespace kelto
