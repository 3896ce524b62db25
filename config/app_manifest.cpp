#include "config/app_manifest.hpp"

#include <cstdio>
#include <cstdlib>
#include <kelto/build_config.hpp>

namespace kelto::embedded {
extern const std::string_view dist_stub_index_html;
extern const std::string_view default_window_icon_rgba;
}  // namespace kelto::embedded

namespace kelto::config {
namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "application manifest: %s\n", what.c_str());
  std::abort();
}

AppConfig make_config() {
  AppConfig config;
  config.product_name = PRODUCT_NAME;
  config.version = APP_VERSION;
  config.identifier = app_identifier();
  config.asset_root = ASSET_ROOT;
  config.global_page_interface = true;
  config.bundle.icons = {"desktop-icons/32x32.png", "desktop-icons/128x128.png",
                         "desktop-icons/128x128@2x.png", "desktop-icons/icon.png",
                         "desktop-icons/icon.ico"};
  return config;
}

}  // namespace

std::string app_identifier() {
  return std::string(build::REVERSED_DOMAIN) + ".desktop.insurance-risk";
}

std::string_view package_kind_name(PackageKind kind) {
  switch (kind) {
    case PackageKind::nsis:
      return "nsis";
  }
  fail("unknown package kind");
}

std::string AppConfig::publisher_name() const {
  if (publisher) return *publisher;
  const std::string_view id = identifier;
  const auto first = id.find('.');
  if (first == std::string_view::npos) return {};
  const auto rest = id.substr(first + 1);
  return std::string(rest.substr(0, rest.find('.')));
}

std::optional<std::string_view> AssetTable::get(std::string_view path) const {
  const auto it = assets.find(path);
  if (it == assets.end()) return std::nullopt;
  return it->second;
}

AssetTable builtin_asset_table() {
  AssetTable table;
  table.assets.emplace("/index.html", embedded::dist_stub_index_html);
  return table;
}

RgbaIcon default_window_icon() {
  constexpr std::uint32_t side = 16;
  if (embedded::default_window_icon_rgba.size() != std::size_t{side} * side * 4) {
    fail("default window icon has the wrong size");
  }
  return RgbaIcon{.rgba = embedded::default_window_icon_rgba, .width = side, .height = side};
}

AppManifest build_app_manifest(AssetTable assets, OwnCommands own_commands) {
  AppManifest manifest;
  manifest.config = make_config();
  manifest.assets = std::make_unique<AssetTable>(std::move(assets));

  auto version = parse_semantic_version(manifest.config.version);
  if (!version) fail("version \"" + manifest.config.version + "\": " + version.error());

  manifest.access.manifests = build_permission_manifests(own_commands);
  auto policy = build_command_access_policy(own_commands);
  if (!policy) fail(policy.error());
  manifest.access.policy = std::move(*policy);

  manifest.default_window_icon = default_window_icon();
  manifest.package = PackageInfo{.name = manifest.config.product_name,
                                 .version = std::move(*version),
                                 .authors = "Kelto",
                                 .description = "Kelto desktop standalone \u2014 insurance-risk",
                                 .package_name = "kelto_insurance_risk"};
  return manifest;
}

}  // namespace kelto::config
