/*
 * Checks the manifest built from the built-in asset table and the program's own command names,
 * from identity and configuration down to the embedded page and icon pixels. Tests that need the
 * built manifest read one shared copy through const references, so they can run in any order.
 * Page, window icon and bundle icons are also compared with or read from the source tree, so
 * KELTO_SOURCE_DIR must point at it when the tests run.
 */
#include "config/app_manifest.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <kelto/build_config.hpp>
#include <sstream>
#include <string>

#include "main/dispatch.hpp"

namespace kelto::config {
namespace {

// Binary mode keeps the bytes unchanged, so sizes and contents compare exactly on Windows too. A
// file that cannot be opened records a failure and yields an empty string, and the caller carries
// on with that.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The static is built on the first call and lives until the program ends, so tests may keep
// references into it.
const AppManifest& manifest() {
  static const AppManifest m = build_app_manifest(builtin_asset_table(), own_command_names());
  return m;
}

TEST(AppManifest, IdentityValues) {
  const auto& c = manifest().config;
  EXPECT_EQ(c.product_name, "Kelto-insurance-risk");
  EXPECT_EQ(c.product_name.size(), 20u);
  EXPECT_EQ(c.version, "1.0.0");
  EXPECT_EQ(c.identifier, std::string(build::REVERSED_DOMAIN) + ".desktop.insurance-risk");
  // The literal values hold only for this family domain. A build configured with another one is
  // still covered by the composed check above.
  if (std::string_view(build::FAMILY_DOMAIN) == "kelto.example") {
    EXPECT_EQ(c.identifier, "example.kelto.desktop.insurance-risk");
    EXPECT_EQ(c.publisher_name(), "kelto");
  }
  // With no publisher set, the "kelto" expected above must come from the identifier.
  EXPECT_FALSE(c.publisher.has_value());
  EXPECT_FALSE(c.schema.has_value());
  EXPECT_FALSE(c.main_binary_name.has_value());

  const auto& p = manifest().package;
  EXPECT_EQ(p.name, "Kelto-insurance-risk");
  EXPECT_EQ(p.version, (SemanticVersion{1, 0, 0, "", ""}));
  EXPECT_EQ(p.authors, "Kelto");
  EXPECT_EQ(p.description, "Kelto desktop standalone \xE2\x80\x94 insurance-risk");
  // This counts bytes, not characters: 25 before the dash, 3 for the dash in UTF-8 and 15 after
  // it.
  EXPECT_EQ(p.description.size(), 43u);
  EXPECT_EQ(p.package_name, "kelto_insurance_risk");
}

// An explicit publisher wins. Otherwise the name is the text between the first and second dots, or
// up to the end when there is no second dot, so "com.acme" gives "acme". An identifier without a
// dot gives an empty name, not an error.
TEST(AppManifest, PublisherIsTheIdentifiersSecondLabel) {
  struct Case {
    const char* identifier;
    std::optional<std::string> publisher;
    const char* expected;
  };
  const Case cases[] = {
      {"example.kelto.desktop.insurance-risk", std::nullopt, "kelto"},
      {"com.acme.desktop.x", std::nullopt, "acme"},
      {"com.acme", std::nullopt, "acme"},
      {"single", std::nullopt, ""},
      {"example.kelto.desktop.x", "Kelto Ltd", "Kelto Ltd"},
  };
  for (const auto& c : cases) {
    AppConfig config;
    config.identifier = c.identifier;
    config.publisher = c.publisher;
    EXPECT_EQ(config.publisher_name(), c.expected) << c.identifier;
  }
}

TEST(AppManifest, Configuration) {
  const auto& m = manifest();
  const auto& c = m.config;
  EXPECT_EQ(c.asset_root, "../dist-stub");
  EXPECT_FALSE(c.dev_url.has_value());
  EXPECT_FALSE(c.before_dev_command.has_value());
  EXPECT_FALSE(c.before_build_command.has_value());
  EXPECT_TRUE(c.extra_watched_folders.empty());
  EXPECT_TRUE(c.windows.empty());  // start-up builds "main" itself
  EXPECT_TRUE(c.global_page_interface);
  EXPECT_FALSE(c.security.content_security_policy.has_value());
  EXPECT_FALSE(c.security.dev_content_security_policy.has_value());
  EXPECT_TRUE(c.security.extra_response_headers.empty());
  EXPECT_FALSE(c.security.freeze_prototype);
  EXPECT_FALSE(c.security.asset_protocol_enabled);
  EXPECT_TRUE(c.security.asset_protocol_scope.empty());
  EXPECT_FALSE(c.security.isolation_page.has_value());
  EXPECT_TRUE(c.security.capabilities.empty());
  EXPECT_FALSE(c.tray_icon.has_value());
  EXPECT_FALSE(c.macos_private_api);
  EXPECT_FALSE(c.gtk_application_id);
  EXPECT_TRUE(c.plugins.empty());
  EXPECT_EQ(package_kind_name(c.bundle.package_kind), "nsis");
  EXPECT_EQ(c.bundle.webview_install_mode, WebviewInstallMode::download_bootstrapper);
  EXPECT_TRUE(c.bundle.webview_install_silent);

  EXPECT_FALSE(m.app_icon.has_value());
  // One manifest for the program's own commands, one for "core" and one for each of the nine
  // platform groups.
  EXPECT_EQ(m.access.manifests.size(), 11u);
  EXPECT_EQ(m.access.policy.allowed.size(), 112u);
}

TEST(AppManifest, OneLocalAssetOf472Bytes) {
  const auto& assets = *manifest().assets;
  ASSERT_EQ(assets.assets.size(), 1u);
  const auto page = assets.get("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->size(), 472u);
  EXPECT_EQ(*page, read_file(KELTO_SOURCE_DIR "/dist-stub/index.html"));
  // Including the newline pins LF line endings, since a CRLF page would have a carriage return
  // there.
  EXPECT_TRUE(page->starts_with("<!DOCTYPE html>\n"));
  EXPECT_NE(page->find("<body></body>"), std::string_view::npos);
  // Lookup is by exact key: the leading slash is required, case counts, and neither "/" nor an
  // empty path falls back to the index page.
  for (const char* other : {"index.html", "/index.html/", "/INDEX.html", "/", "", "/index.htm"}) {
    EXPECT_FALSE(assets.get(other).has_value()) << other;
  }
  EXPECT_TRUE(assets.global_csp_hashes.empty());
  EXPECT_TRUE(assets.page_csp_hashes.empty());
}

TEST(AppManifest, DefaultWindowIcon) {
  const auto icon = manifest().default_window_icon;
  ASSERT_EQ(icon.width, 16u);
  ASSERT_EQ(icon.height, 16u);
  // 16 * 16 pixels of 4 bytes make 1024. The check is fatal because the pixel reads below rely on
  // that size.
  ASSERT_EQ(icon.rgba.size(), 1024u);
  EXPECT_EQ(icon.rgba, read_file(KELTO_SOURCE_DIR "/config/default_window_icon.rgba"));
  // Pixels are stored row by row as red, green, blue, alpha. Pixel (2, 8) starts at byte 4 * (8 *
  // 16 + 2) = 520.
  const auto pixel = [&](int x, int y) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(icon.rgba.data()) + 4 * (y * 16 + x);
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  for (const auto& [x, y] : {std::pair{0, 0}, {15, 0}, {0, 15}, {15, 15}}) {
    EXPECT_EQ(pixel(x, y)[3], 0) << x << "," << y;
  }
  // Olive at the edge, pale in the middle, both opaque.
  const auto edge = pixel(2, 8);
  EXPECT_EQ(edge[3], 255);
  EXPECT_GT(edge[1], edge[2]);
  EXPECT_GT(edge[0], edge[2]);
  EXPECT_LT(edge[1], 160);
  const auto centre = pixel(5, 7);
  EXPECT_EQ(centre[3], 255);
  // If the smallest colour channel is above 200, all three are, which makes the pixel pale.
  EXPECT_GT(std::min({centre[0], centre[1], centre[2]}), 200);
}

// The bundle icons are the named files, each of the size its name says.
TEST(AppManifest, BundleIcons) {
  const std::vector<std::string> expected = {"desktop-icons/32x32.png", "desktop-icons/128x128.png",
                                             "desktop-icons/128x128@2x.png",
                                             "desktop-icons/icon.png", "desktop-icons/icon.ico"};
  ASSERT_EQ(manifest().config.bundle.icons, expected);

  // A PNG has an 8-byte signature, then a header chunk of 25 bytes, hence the minimum of 33. Its
  // width and height are big-endian at offsets 16 and 20. Anything too short or without the
  // signature gives {0, 0}, which matches no expected size.
  const auto png_side = [](const std::string& bytes) -> std::pair<std::uint32_t, std::uint32_t> {
    const auto be32 = [&](std::size_t at) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data()) + at;
      return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
             p[3];
    };
    if (bytes.size() < 33 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
    return {be32(16), be32(20)};
  };
  // The "@2x" name means double scale, so 128x128@2x has 256 pixels a side.
  const std::pair<const char*, std::uint32_t> pngs[] = {
      {"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}, {"icon.png", 512}};
  for (const auto& [name, side] : pngs) {
    const auto size = png_side(read_file(KELTO_SOURCE_DIR "/desktop-icons/" + std::string(name)));
    EXPECT_EQ(size, std::make_pair(side, side)) << name;
  }

  // The icon file holds the seven square sizes, 32 bits a pixel.
  const auto ico = read_file(KELTO_SOURCE_DIR "/desktop-icons/icon.ico");
  // A 6-byte header is followed by 16-byte directory entries, so seven of them need 118 bytes.
  // This guards the raw reads below.
  ASSERT_GE(ico.size(), 6u + 7 * 16);
  const auto* b = reinterpret_cast<const std::uint8_t*>(ico.data());
  EXPECT_EQ(b[2] | b[3] << 8, 1);  // an icon, not a cursor
  ASSERT_EQ(b[4] | b[5] << 8, 7);
  std::vector<int> sides;
  for (int i = 0; i < 7; ++i) {
    const auto* entry = b + 6 + 16 * i;
    EXPECT_EQ(entry[0], entry[1]);
    EXPECT_EQ(entry[6] | entry[7] << 8, 32);
    // A side is stored in one byte, which cannot hold 256, so the format writes 0 for it.
    sides.push_back(entry[0] == 0 ? 256 : entry[0]);
  }
  EXPECT_EQ(sides, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
}

}  // namespace
}  // namespace kelto::config
