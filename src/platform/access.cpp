#include "platform/access.hpp"

namespace kelto::platform {

std::optional<AccessGrant> StandInAccessPolicy::decide(std::string_view /*command*/,
                                                       std::string_view window_label,
                                                       std::string_view /*webview_label*/,
                                                       const CallOrigin& /*origin*/) const {
  if (window_label != "main") return std::nullopt;
  return AccessGrant{{"stand-in: window main"}};
}

}  // namespace kelto::platform
