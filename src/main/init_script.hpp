#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelto {

// The initialisation script, as built into the shell (with the family's domain of this build).
std::string_view init_script_text();

// The main window's script: `__KL_PANEL_URL` (the start address) and `__KL_BOOT_LANG` (the boot
// language, or the empty string) as script strings, then the initialisation script.
std::string main_window_init_script(std::string_view start_address,
                                    const std::optional<std::string>& boot_language);

// An extra window's script: `__KL_PANEL_URL` with `panel_address`, then the initialisation script.
std::string extra_window_init_script(std::string_view panel_address);

}  // namespace kelto
