#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelto::platform {

// Raw pixels: 4 bytes a pixel (red, green, blue, alpha), rows from the top.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// One local asset served under the shell's own scheme.
struct Asset {
  std::string bytes;
  std::string mime_type;
};

// Asset paths are relative to the asset root, without a leading '/', e.g. "index.html".
using AssetTable = std::map<std::string, Asset, std::less<>>;

// What the platform needs to know of the application it runs.
struct AppInfo {
  std::string product_name;
  std::string version;
  std::string identifier;
  // The package kind reported to pages, e.g. "nsis".
  std::string package_kind;
  AssetTable assets;
  // Used by every window that sets no icon of its own.
  std::optional<Icon> default_window_icon;
};

}  // namespace kelto::platform
