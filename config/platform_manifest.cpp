/*
 * Turns the manifest into what the platform takes from it: answers to access questions and a plain
 * description of the application. The policy adapter decides nothing itself and passes each
 * question to admit_call together with its stored policy. The description is filled field by
 * field, with asset keys and MIME types both derived from the manifest's paths.
 */
#include "config/platform_manifest.hpp"

#include <string>

namespace kelto::config {
namespace {

// The suffix test is case-sensitive, so "logo.PNG" gets the octet-stream default.
std::string mime_type(std::string_view path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".png")) return "image/png";
  return "application/octet-stream";
}

}  // namespace

bool ManifestAccessPolicy::admits(std::string_view command, std::string_view window_label,
                                  std::string_view webview_label,
                                  const platform::CallOrigin& origin) const {
  return admit_call(policy_, command, window_label, webview_label, origin);
}

platform::AppInfo platform_app_info(const AppManifest& manifest) {
  platform::AppInfo info;
  info.product_name = manifest.config.product_name;
  info.version = manifest.config.version;
  info.identifier = manifest.config.identifier;
  info.package_kind = package_kind_name(manifest.config.bundle.package_kind);
  if (manifest.assets) {
    for (const auto& [path, bytes] : manifest.assets->assets) {
      // At most one '/' is dropped: "/js/app.js" is keyed "js/app.js", while "//a" keeps one
      // slash.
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
