#pragma once

#include "platform/page_call.hpp"
#include "platform/testing/test_app.hpp"

namespace kelto::platform::test_support {

// Admits every call from any window but "kelto-game", so several windows can be compared.
struct AllButGamePolicy : AccessPolicy {
  bool admits(std::string_view, std::string_view window_label, std::string_view,
              const CallOrigin&) const override {
    return window_label != "kelto-game";
  }
};

inline WindowConfig remote_window(std::string label,
                                  std::string_view address = "https://app.kelto.example/") {
  WindowConfig config;
  config.label = std::move(label);
  config.content = *url::parse(address);
  return config;
}

}  // namespace kelto::platform::test_support
