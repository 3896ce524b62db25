#pragma once

// The shell's commands on the in-memory platform: the shell's dispatcher as the invoke handler,
// the update slot registered and a main window on `page`, as the setup hook leaves them.

#include <memory>
#include <optional>
#include <string_view>

#include "main/commands.hpp"
#include "main/dispatch.hpp"
#include "platform/testing/test_app.hpp"

namespace kelto::test {

// Admits every call but those of a window labelled "kelto-game", as the shell's policy does for
// the windows these tests open.
struct AllButGamePolicy : platform::AccessPolicy {
  bool admits(std::string_view, std::string_view window_label, std::string_view,
              const platform::CallOrigin&) const override {
    return window_label != "kelto-game";
  }
};

inline platform::PlatformConfig test_shell_config(std::string_view page) {
  platform::PlatformConfig config;
  config.invoke_handler = CommandDispatcher{};
  config.policy = std::make_shared<AllButGamePolicy>();
  config.setup = [page](platform::App& app) -> platform::Result<void> {
    commands::register_update_slot(app);
    platform::WindowConfig main;
    main.label = "main";
    main.content = *url::parse(page);
    if (auto built = app.build_window(std::move(main)); !built) {
      return std::unexpected(built.error());
    }
    return {};
  };
  return config;
}

}  // namespace kelto::test
