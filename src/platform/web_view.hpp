#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "url/url.hpp"

namespace kelto::platform {

// A navigation that ended unsuccessfully: the engine failed it, the main frame's reply had an
// HTTP error status (400 and above), or no reply came in 30 s. `web_error_status` uses the
// WebView2 web error status numbers: 0 unknown, ..., 6 server unreachable, 7 timeout, 12 cannot
// connect, 13 host name not resolved, 14 operation cancelled, ... 17 authentication credentials
// required, 18 proxy authentication required.
struct NavigationFailure {
  std::string uri;
  std::int32_t web_error_status = 0;
};

inline constexpr std::int32_t k_web_error_unknown = 0;
inline constexpr std::int32_t k_web_error_cancelled = 14;

// Returns true when it handled the failure; the engine's own error page is then not shown.
using NavigationFailedHandler = std::function<bool(const NavigationFailure&)>;

// What the shell does with a window's native web view. Used only on the main thread, inside
// a with-web-view routine (Window::with_web_view); it does not outlive that call.
class WebView {
 public:
  virtual ~WebView() = default;

  virtual std::string_view label() const = 0;
  // The URL of the current document, as the engine reports it.
  virtual Result<url::Url> url() const = 0;
  virtual Result<void> navigate(const url::Url& target) = 0;
  // Cookies, storage, caches: everything the engine keeps for pages.
  virtual Result<void> clear_browsing_data() = 0;
  // Shows `html` with no base URI: the document has an opaque origin and can call nothing.
  virtual Result<void> load_alternate_html(std::string html) = 0;
  // Handlers stay for the life of the web view and are asked in the order they were added,
  // until one handles the failure.
  virtual void add_navigation_failed_handler(NavigationFailedHandler handler) = 0;
};

}  // namespace kelto::platform
