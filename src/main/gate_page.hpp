#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/web_view.hpp"

namespace kelto {

// '&', '<', '>' and '"' as entities, the ampersand first so that no entity is escaped twice.
std::string html_escape(std::string_view text);

// "کدِ خطا · error " and the web error status in decimal.
std::string gate_error_text(std::int32_t web_error_status);

// The gate page from its template: the title (HTML-escaped) in the head and the heading, the
// error text of `web_error_status` (HTML-escaped), and the start address as the retry address
// (a script string with '<' escaped).
std::string build_gate_page(std::string_view title, std::int32_t web_error_status,
                            std::string_view start_address);

// The main web view's failed-navigation handler: every failure but a cancelled one shows the gate
// page, whose retries go to the start address whatever address failed.
class GatePageHandler {
 public:
  GatePageHandler(std::string title, std::string start_address)
      : title_(std::move(title)), start_address_(std::move(start_address)) {}

  // Shows the gate page in `view`, except for a cancelled load, which leaves the page alone.
  // Always true: the engine's own error page never shows in the main web view.
  bool show_gate_page(platform::WebView& view, const platform::NavigationFailure& failure) const;

 private:
  std::string title_;
  std::string start_address_;
};

// Registers the gate page handler on the main web view (run inside a with-web-view request).
void install_gate_page_handler(platform::WebView& view, std::string title,
                               std::string start_address);

}  // namespace kelto
