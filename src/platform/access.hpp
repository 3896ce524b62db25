#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.hpp"

namespace kelto::platform {

// Where a page call comes from, as the engine reports it (never as the page claims).
// `local`: the page is the shell's own asset content. Otherwise `url` is the calling
// document's origin; a remote call without one is refused before the policy is asked.
struct CallOrigin {
  bool local = false;
  std::optional<url::Url> url;
};

// The access that admitted a call: descriptions of the matching policy entries, in order.
// Carried along with the call; no command reads it.
struct AccessGrant {
  std::vector<std::string> entries;
};

// Decides for every page call whether it may run. Called on the main thread; must be
// safe to call from any thread (implementations are read-only after construction).
class AccessPolicy {
 public:
  virtual ~AccessPolicy() = default;
  // The matching access of one call, or nothing when the call has no access.
  virtual std::optional<AccessGrant> decide(std::string_view command, std::string_view window_label,
                                            std::string_view webview_label,
                                            const CallOrigin& origin) const = 0;
};

// Stand-in until the application's own policy is plugged in: every command from the window
// "main" (any origin, local or remote), nothing from any other window.
class StandInAccessPolicy final : public AccessPolicy {
 public:
  std::optional<AccessGrant> decide(std::string_view command, std::string_view window_label,
                                    std::string_view webview_label,
                                    const CallOrigin& origin) const override;
};

}  // namespace kelto::platform
