#include "main/setup.hpp"

#include "main/boot_language.hpp"
#include "main/commands.hpp"
#include "main/gate_page.hpp"
#include "main/init_script.hpp"
#include "platform/runtime.hpp"
#include "signin/handoff.hpp"
#include "signin/services.hpp"
#include "signin/watcher.hpp"
#include "url/url.hpp"

namespace kelto {

bool is_remote_address(std::string_view address) { return address.starts_with("http"); }

platform::WindowContent main_window_content(std::string_view window_address) {
  if (!is_remote_address(window_address)) return platform::AssetPath{"index.html"};
  // Start-up accepted the start address only after parsing it, and the hand-off address is
  // built from parts that parse: a failure here cannot happen in a sound state.
  auto remote = url::parse(window_address);
  if (!remote) platform::fatal("invalid start address");
  return std::move(*remote);
}

platform::WindowConfig main_window_config(std::string_view title,
                                          std::optional<std::string_view> window_address,
                                          std::string_view start_address,
                                          const std::optional<std::string>& boot_language) {
  platform::WindowConfig config;
  config.label = "main";
  config.title = std::string(title);
  config.content = window_address ? main_window_content(*window_address) : platform::NoContent{};
  config.inner_size = MAIN_WINDOW_SIZE;
  config.min_inner_size = MAIN_WINDOW_MIN_SIZE;
  config.maximized = true;
  config.visible = true;
  config.init_scripts.push_back(
      {.source = main_window_init_script(start_address, boot_language), .main_frame_only = true});
  return config;
}

namespace {

// The sign-in watch, when the switch (read again here) is on.
void watch_if_enabled(const platform::Window& window, std::string_view start_address) {
  if (signin::services_of(window.app()).enabled()) {
    signin::start_signin_watch(window, start_address);
  }
}

// The start-up sign-in step (a device lock, the credential store, up to two HTTPS calls) has
// nothing to do with the display or the window: the window, shown at once, loads its first
// address when the step ends. The watch on sign-outs elsewhere starts only then, after the step
// set the last-seen stamp. True when the step was started.
bool start_signin_step(const platform::App& app, const std::string& start_address) {
  return signin::startup_signin_step(
      app, start_address,
      [app, start = start_address](const std::optional<std::string>& handoff_address) {
        // A window closed meanwhile, or never built, has no use for its address.
        const auto window = app.get_window("main");
        if (!window) return;
        (void)window->load_content(main_window_content(handoff_address.value_or(start)));
        watch_if_enabled(*window, start);
      });
}

using BootLanguageLookup = platform::JoinHandle<std::optional<std::string>>;

// The boot language, from the lookup the prelude started, else looked up here.
std::optional<std::string> boot_language_of(std::optional<BootLanguageLookup> lookup,
                                            const std::vector<std::string>& keys) {
  if (lookup) {
    if (auto found = lookup->join()) return std::move(*found);
  }
  return find_boot_language(keys);
}

// Taken by value so that the hook, title included, is released when the setup returns.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
platform::Result<void> setup_shell(SetupHook hook, bool step_started,
                                   std::optional<BootLanguageLookup> lookup,
                                   const platform::App& app) {
  commands::register_update_slot(app);

  const auto boot_language = boot_language_of(std::move(lookup), hook.boot_language_keys);

  auto window = app.build_window(main_window_config(
      hook.title, step_started ? std::nullopt : std::optional<std::string_view>(hook.start_address),
      hook.start_address, boot_language));
  if (!window) return std::unexpected(window.error());

  if (is_remote_address(hook.start_address)) {
    // Posted, not waited for; without it the window simply goes without a gate page.
    (void)window->with_web_view(
        [title = std::move(hook.title), start = hook.start_address](platform::WebView& view) {
          install_gate_page_handler(view, title, start);
        });
  }

  return {};
}

}  // namespace

ShellHooks shell_hooks(SetupHook hook) {
  struct Start {
    SetupHook hook;
    bool step_started = false;
    std::optional<BootLanguageLookup> boot_language{};
  };
  auto start = std::make_shared<Start>(Start{std::move(hook)});
  return {
      .prelude =
          [start](platform::App& app) {
            // The registry query runs a helper program; the window waits for its answer, not
            // for its start as well. Queued before the step, which may hold its thread long.
            start->boot_language = app.runtime().blocking_spawn(
                [keys = start->hook.boot_language_keys] { return find_boot_language(keys); });
            start->step_started = start_signin_step(app, start->hook.start_address);
          },
      .setup =
          [start](platform::App& app) {
            return setup_shell(std::move(start->hook), start->step_started,
                               std::move(start->boot_language), app);
          },
  };
}

}  // namespace kelto
