#include "main/own_page.hpp"

#include <kelto/build_config.hpp>

#include "main/start_address.hpp"
#include "url/url.hpp"

namespace kelto {

bool is_own_main_page(const platform::Window& window, const platform::CallOrigin& origin) {
  const auto panel = url::parse(build::BUILTIN_PANEL_URL);
  if (!panel || !panel->has_host()) return false;
  // The caller as well as the web view: the view's address says nothing about which of its
  // frames called.
  if (origin.local || !origin.url || !is_https_on_panel_host(*origin.url, *panel)) return false;
  const auto current = window.url();
  if (!current || !is_https_on_panel_host(*current, *panel)) return false;
  return window.label() == "main";
}

}  // namespace kelto
