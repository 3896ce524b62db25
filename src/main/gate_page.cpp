#include "main/gate_page.hpp"

#include <memory>

#include "text/text.hpp"

namespace kelto::embedded {
extern const std::string_view gate_page_html;
}

namespace kelto {

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string gate_error_text(std::int32_t web_error_status) {
  return "\u06a9\u062f\u0650 \u062e\u0637\u0627 \u00b7 error " + std::to_string(web_error_status);
}

std::string build_gate_page(std::string_view title, std::int32_t web_error_status,
                            std::string_view start_address) {
  const std::string escaped_title = html_escape(title);
  const std::string escaped_error = html_escape(gate_error_text(web_error_status));
  const std::string retry_address = text::script_string(start_address, true);

  // One pass over the template, so that a value holding a hole's name is never filled again.
  const std::string_view page = embedded::gate_page_html;
  std::string out;
  out.reserve(page.size() + 2 * escaped_title.size() + escaped_error.size() + retry_address.size());
  std::size_t at = 0;
  while (at < page.size()) {
    const auto open = page.find("{{", at);
    if (open == std::string_view::npos) break;
    const auto close = page.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    out.append(page.substr(at, open - at));
    const auto hole = page.substr(open + 2, close - open - 2);
    if (hole == "title") {
      out += escaped_title;
    } else if (hole == "error") {
      out += escaped_error;
    } else if (hole == "retry_address") {
      out += retry_address;
    } else {
      out.append(page.substr(open, close + 2 - open));
    }
    at = close + 2;
  }
  out.append(page.substr(at));
  return out;
}

bool GatePageHandler::show_gate_page(platform::WebView& view,
                                     const platform::NavigationFailure& failure) const {
  // The engine's own error page is off for every failure; a cancelled load shows nothing at all.
  if (failure.web_error_status == platform::k_web_error_cancelled) return true;
  // A failure to show it leaves whatever the web view showed; nothing is reported.
  (void)view.load_alternate_html(build_gate_page(title_, failure.web_error_status, start_address_));
  return true;
}

void install_gate_page_handler(platform::WebView& view, std::string title,
                               std::string start_address) {
  auto handler =
      std::make_shared<const GatePageHandler>(std::move(title), std::move(start_address));
  // The web view keeps its handlers for its own life, so the handler may hold on to it.
  view.add_navigation_failed_handler([handler, &view](const platform::NavigationFailure& failure) {
    return handler->show_gate_page(view, failure);
  });
}

}  // namespace kelto
