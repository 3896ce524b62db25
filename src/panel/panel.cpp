#include "panel/panel.hpp"

#include <kelto/build_config.hpp>

namespace kelto::panel {

std::string_view refusal_text(Refusal refusal) {
  switch (refusal) {
    case Refusal::NoPanel:
      return "no panel address";
    case Refusal::BadAddress:
      return "bad address";
    case Refusal::ForeignHost:
      return "foreign host refused";
  }
  return "bad address";
}

PanelAddress::PanelAddress(std::string_view text) : text_(text), url_(url::parse(text)) {
  if (url_ && !url_->has_host()) url_.reset();
}

bool PanelAddress::is_https_on_host(const url::Url& candidate) const {
  return url_ && candidate.scheme() == "https" && candidate.has_host() &&
         candidate.hostname() == url_->hostname();
}

std::expected<url::Url, Refusal> PanelAddress::same_host_address(std::string_view text) const {
  if (!url_) return std::unexpected(Refusal::NoPanel);
  auto parsed = url::parse(text);
  if (!parsed) return std::unexpected(Refusal::BadAddress);
  if (!is_https_on_host(*parsed)) return std::unexpected(Refusal::ForeignHost);
  return std::move(*parsed);
}

bool PanelAddress::is_own_main_page(const platform::Window& window,
                                    const platform::CallOrigin& origin) const {
  // The caller as well as the web view: the view's address says nothing about which of its
  // frames called.
  if (origin.is_local() || !is_https_on_host(*origin.address())) return false;
  const auto current = window.url();
  if (!current || !is_https_on_host(*current)) return false;
  return window.label() == "main";
}

const PanelAddress& builtin() {
  static const PanelAddress address(build::BUILTIN_PANEL_URL);
  return address;
}

bool is_own_main_page(const platform::Window& window, const platform::CallOrigin& origin) {
  return builtin().is_own_main_page(window, origin);
}

}  // namespace kelto::panel
