#include "config/platform_manifest.hpp"

#include <string>

namespace kelto::config {
namespace {

std::string describe(const AccessEntry& entry) {
  if (const auto* remote = std::get_if<RemoteContext>(&entry.context)) {
    return "remote " + remote->pattern.source();
  }
  return "local content";
}

std::string mime_type(std::string_view path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

}  // namespace

std::optional<platform::AccessGrant> ManifestAccessPolicy::decide(
    std::string_view command, std::string_view window_label, std::string_view webview_label,
    const platform::CallOrigin& origin) const {
  // A remote caller whose address the engine did not report cannot match any remote entry.
  if (!origin.local && !origin.url) return std::nullopt;
  const auto call_origin = origin.local ? CallOrigin::local() : CallOrigin::remote(*origin.url);
  const auto access =
      decide_call_access(policy_, command, window_label, webview_label, call_origin);
  // Without access a call may still run when the policy leaves own commands from local content
  // unchecked; admit_call knows that rule.
  if (access.empty() && !admit_call(policy_, command, window_label, webview_label, call_origin)) {
    return std::nullopt;
  }
  platform::AccessGrant grant;
  for (const auto* entry : access) grant.entries.push_back(describe(*entry));
  return grant;
}

platform::AppInfo platform_app_info(const AppManifest& manifest) {
  platform::AppInfo info;
  info.product_name = manifest.config.product_name;
  info.version = manifest.config.version;
  info.identifier = manifest.config.identifier;
  info.package_kind = package_kind_name(manifest.config.bundle.package_kind);
  if (manifest.assets) {
    for (const auto& [path, bytes] : manifest.assets->assets) {
      const std::string_view relative =
          std::string_view(path).starts_with('/') ? std::string_view(path).substr(1) : path;
      info.assets.emplace(std::string(relative), platform::Asset{.bytes = std::string(bytes),
                                                                 .mime_type = mime_type(path)});
    }
  }
  const auto& icon = manifest.default_window_icon;
  info.default_window_icon =
      platform::Icon{.width = icon.width,
                     .height = icon.height,
                     .rgba = std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.end())};
  return info;
}

}  // namespace kelto::config
