#include "main/setup.hpp"

#include "main/boot_language.hpp"
#include "main/commands.hpp"
#include "main/gate_page.hpp"
#include "main/init_script.hpp"
#include "main/signin_stages.hpp"
#include "main/start_address.hpp"
#include "url/url.hpp"

namespace kelto {

bool is_remote_address(std::string_view address) { return address.starts_with("http"); }

platform::WindowConfig main_window_config(std::string_view title, std::string_view window_address,
                                          std::string_view start_address,
                                          const std::optional<std::string>& boot_language) {
  platform::WindowConfig config;
  config.label = "main";
  config.title = std::string(title);
  if (is_remote_address(window_address)) {
    // Start-up accepted the start address only after parsing it, and the hand-off address is
    // built from parts that parse: a failure here cannot happen in a sound state.
    auto remote = url::parse(window_address);
    if (!remote) platform::fatal("invalid start address");
    config.content = std::move(*remote);
  } else {
    config.content = platform::AssetPath{"index.html"};
  }
  config.inner_size = MAIN_WINDOW_SIZE;
  config.min_inner_size = MAIN_WINDOW_MIN_SIZE;
  config.maximized = true;
  config.visible = true;
  config.init_scripts.push_back(
      {.source = main_window_init_script(start_address, boot_language), .main_frame_only = true});
  return config;
}

// Taken by value so that the hook, title included, is released when the setup returns.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
platform::Result<void> setup_shell(SetupHook hook, const platform::App& app) {
  commands::register_update_slot(app);

  std::optional<std::string> handoff;
  if (signin_stages::shared_signin_enabled()) {
    handoff = signin_stages::start_signin_handoff(hook.start_address);
  } else {
    signin_stages::signin_log("start: off");
  }
  const std::string window_address = handoff.value_or(hook.start_address);

  const auto boot_language = find_boot_language(hook.config);

  auto window = app.build_window(
      main_window_config(hook.title, window_address, hook.start_address, boot_language));
  if (!window) return std::unexpected(window.error());

  if (is_remote_address(hook.start_address)) {
    // Posted, not waited for; without it the window simply goes without a gate page.
    (void)window->with_web_view(
        [title = localized_window_title(), start = hook.start_address](platform::WebView& view) {
          install_gate_page_handler(view, title, start);
        });
  }

  if (signin_stages::shared_signin_enabled()) {
    signin_stages::start_signin_watch(*window, hook.start_address);
  }
  return {};
}

}  // namespace kelto
