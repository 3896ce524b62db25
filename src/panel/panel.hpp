#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/access.hpp"
#include "platform/window.hpp"
#include "url/url.hpp"

namespace kelto::panel {

// Why an address was refused by the same-host rule.
enum class Refusal {
  NoPanel,      // the panel address itself does not parse
  BadAddress,   // the address does not parse
  ForeignHost,  // not "https", or another host than the panel's
};

// The refusal as the commands word it: "no panel address", "bad address", "foreign host refused".
std::string_view refusal_text(Refusal refusal);

// A panel address parsed once, with the rules every caller judges against it.
class PanelAddress {
 public:
  explicit PanelAddress(std::string_view text);

  // The address as it was written.
  const std::string& text() const { return text_; }
  // The parsed address; null when the text is no URL or has no host.
  const url::Url* url() const { return url_ ? &*url_ : nullptr; }

  // `candidate` has the scheme "https" and a host equal, byte for byte, to the panel's host.
  bool is_https_on_host(const url::Url& candidate) const;

  // `text` parsed, when it passes the same-host rule.
  std::expected<url::Url, Refusal> same_host_address(std::string_view text) const;

  // True only for the window labelled "main" whose web view shows an "https" page of the
  // panel's host (port, path, query and fragment aside), and only for a call whose engine-given
  // origin is itself "https" on that host (port aside): a frame of another admitted origin
  // inside the panel page is not the own page, nor is local content. An unusable panel address
  // or a web view URL that cannot be read gives false.
  bool is_own_main_page(const platform::Window& window, const platform::CallOrigin& origin) const;

 private:
  std::string text_;
  std::optional<url::Url> url_;
};

// The built-in panel address of this build, parsed on first use.
const PanelAddress& builtin();

// The own-page check against the built-in panel address.
bool is_own_main_page(const platform::Window& window, const platform::CallOrigin& origin);

}  // namespace kelto::panel
