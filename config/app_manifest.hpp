#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/access_policy.hpp"
#include "config/permissions.hpp"
#include "config/semver.hpp"

namespace kelto::config {

inline constexpr std::string_view PRODUCT_NAME = "Kelto-insurance-risk";
inline constexpr std::string_view APP_VERSION = "1.0.0";

// The application identifier: the family's domain reversed, then ".desktop.insurance-risk".
std::string app_identifier();

// The local content root, relative to the configuration's folder.
inline constexpr std::string_view ASSET_ROOT = "../dist-stub";

// How the shipped program is packaged; the platform reports it to pages as the package kind.
enum class PackageKind { nsis };
std::string_view package_kind_name(PackageKind kind);  // "nsis"

// Which web engine runtime the shell uses: the one installed on the machine, fetched by the
// silent download of the runtime's bootstrapper when missing; never a runtime folder of its own.
enum class WebviewInstallMode { download_bootstrapper };

struct BundleConfig {
  PackageKind package_kind = PackageKind::nsis;
  // The bundle icons, in order, each under the project's "desktop-icons/" folder.
  std::vector<std::string> icons;
  WebviewInstallMode webview_install_mode = WebviewInstallMode::download_bootstrapper;
  bool webview_install_silent = true;
};

struct SecurityConfig {
  std::optional<std::string> content_security_policy;         // none
  std::optional<std::string> dev_content_security_policy;     // none
  std::map<std::string, std::string> extra_response_headers;  // none
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  std::optional<std::string> isolation_page;  // none
  std::vector<std::string> capabilities;      // none: the access policy is built in code
};

// The application's configuration: the values that differ from the platform's defaults or that
// other layers rely on.
struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> schema;
  std::optional<std::string> main_binary_name;
  std::string asset_root;
  std::optional<std::string> dev_url;
  std::optional<std::string> before_dev_command;
  std::optional<std::string> before_build_command;
  std::vector<std::string> extra_watched_folders;
  // Labels of windows the configuration declares: none, because start-up builds "main" itself.
  std::vector<std::string> windows;
  bool global_page_interface = true;
  SecurityConfig security;
  std::optional<std::string> tray_icon;
  bool macos_private_api = false;
  bool gtk_application_id = false;
  std::optional<std::string> publisher;
  BundleConfig bundle;
  std::map<std::string, nlohmann::json> plugins;

  // The publisher, or when none is set the identifier's second dot-separated label.
  std::string publisher_name() const;
};

// The local content, built into the program. Lookups compare the whole path exactly.
struct AssetTable {
  std::map<std::string, std::string_view, std::less<>> assets;
  std::vector<std::string> global_csp_hashes;  // empty: there is no content security policy
  std::map<std::string, std::vector<std::string>> page_csp_hashes;  // empty

  std::optional<std::string_view> get(std::string_view path) const;
};

// The built-in asset table: "/index.html" and nothing else.
AssetTable builtin_asset_table();

// A window icon as raw pixels: 4 bytes a pixel (red, green, blue, alpha), rows from the top.
struct RgbaIcon {
  std::string_view rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The 16 x 16 icon of every window that sets none of its own.
RgbaIcon default_window_icon();

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// What the platform keeps for judging page calls: the manifests and the policy resolved from them.
struct AccessRecord {
  PermissionManifests manifests;
  CommandAccessPolicy policy;
};

// Everything the platform needs before it can start.
struct AppManifest {
  AppConfig config;
  std::unique_ptr<AssetTable> assets;  // the platform owns it from then on
  RgbaIcon default_window_icon;
  std::optional<RgbaIcon> app_icon;  // none
  PackageInfo package;
  AccessRecord access;
};

// Builds the manifest from the built-in values and the command layer's `own_commands`. A
// built-in value that does not parse or compile cannot happen in a sound build: it ends the
// process after one line on standard error.
AppManifest build_app_manifest(AssetTable assets, OwnCommands own_commands);

}  // namespace kelto::config
