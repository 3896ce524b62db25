#pragma once

#include <memory>
#include <string_view>

#include "config/access_policy.hpp"
#include "config/app_manifest.hpp"
#include "platform/access.hpp"
#include "platform/app_info.hpp"

namespace kelto::config {

// The manifest's command access policy in the form the platform asks it: the platform passes
// every page call's command name, labels and engine-reported origin, and refuses the call when
// it is not admitted.
class ManifestAccessPolicy final : public platform::AccessPolicy {
 public:
  explicit ManifestAccessPolicy(CommandAccessPolicy policy) : policy_(std::move(policy)) {}

  bool admits(std::string_view command, std::string_view window_label,
              std::string_view webview_label, const platform::CallOrigin& origin) const override;

  const CommandAccessPolicy& policy() const { return policy_; }

 private:
  CommandAccessPolicy policy_;
};

// What the platform needs to know of the application, taken from the manifest: identity,
// package kind, local assets (paths without the leading '/') and the default window icon.
platform::AppInfo platform_app_info(const AppManifest& manifest);

}  // namespace kelto::config
