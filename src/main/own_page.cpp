#include "main/own_page.hpp"

#include <kelto/build_config.hpp>

#include "url/url.hpp"

namespace kelto {

bool is_own_main_page(const platform::Window& window) {
  const auto panel = url::parse(build::BUILTIN_PANEL_URL);
  if (!panel) return false;
  const auto current = window.url();
  if (!current) return false;
  if (current->scheme() != "https") return false;
  if (panel->has_host() != current->has_host()) return false;
  if (panel->has_host() && panel->hostname() != current->hostname()) return false;
  return window.label() == "main";
}

}  // namespace kelto
