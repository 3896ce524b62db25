#include "platform/access.hpp"

namespace kelto::platform {

std::optional<CallOrigin> CallOrigin::remote(url::Url address) {
  if (!address.has_host() || address.hostname().empty()) return std::nullopt;
  return CallOrigin(std::move(address));
}

bool StandInAccessPolicy::admits(std::string_view /*command*/, std::string_view window_label,
                                 std::string_view /*webview_label*/,
                                 const CallOrigin& /*origin*/) const {
  return window_label == "main";
}

}  // namespace kelto::platform
