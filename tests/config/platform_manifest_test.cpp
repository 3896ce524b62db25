#include "config/platform_manifest.hpp"

#include <gtest/gtest.h>

#include <kelto/build_config.hpp>

namespace kelto::config {
namespace {

const AppManifest& manifest() {
  static const AppManifest m = build_app_manifest(builtin_asset_table());
  return m;
}

platform::CallOrigin remote(const std::string& address) {
  auto u = url::parse(address);
  EXPECT_TRUE(u.has_value()) << address;
  return platform::CallOrigin{.local = false, .url = u};
}

TEST(ManifestAccessPolicy, AnswersThePlatformsQuestion) {
  const ManifestAccessPolicy policy(manifest().access.policy);
  const std::string web = std::string("https://") + build::WEB_HOST;

  const auto panel = policy.decide("kelto_window_ctl", "main", "main", remote(web));
  ASSERT_TRUE(panel.has_value());
  ASSERT_FALSE(panel->entries.empty());
  EXPECT_EQ(panel->entries.front(), "remote " + web);

  const auto local = policy.decide("tts_speak", "main", "main", {.local = true, .url = {}});
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->entries, std::vector<std::string>{"local content"});

  EXPECT_FALSE(policy.decide("plugin:app|version", "kelto-game", "", remote(web)).has_value());
  EXPECT_FALSE(policy.decide("plugin:window|close", "main", "", remote(web)).has_value());
  EXPECT_FALSE(
      policy
          .decide("kelto_window_ctl", "main", "", remote("http://" + std::string(build::WEB_HOST)))
          .has_value());
  // A remote caller without an address the engine vouched for gets nothing.
  EXPECT_FALSE(policy.decide("kelto_window_ctl", "main", "", {.local = false, .url = {}}));
}

TEST(ManifestAccessPolicy, UncheckedOwnCommandsFromLocalContent) {
  auto unchecked = manifest().access.policy;
  unchecked.checks_own_commands = false;
  const ManifestAccessPolicy policy(std::move(unchecked));
  const platform::CallOrigin local{.local = true, .url = {}};
  const auto own = policy.decide("kelto_window_ctl", "kelto-game", "", local);
  ASSERT_TRUE(own.has_value());
  EXPECT_TRUE(own->entries.empty());
  EXPECT_FALSE(policy.decide("plugin:window|title", "kelto-game", "", local).has_value());
}

TEST(PlatformAppInfo, CarriesIdentityAssetsAndIcon) {
  const auto info = platform_app_info(manifest());
  EXPECT_EQ(info.product_name, "Kelto-insurance-risk");
  EXPECT_EQ(info.version, "1.0.0");
  EXPECT_EQ(info.identifier, manifest().config.identifier);
  EXPECT_EQ(info.package_kind, "nsis");
  ASSERT_EQ(info.assets.size(), 1u);
  const auto& page = info.assets.at("index.html");
  EXPECT_EQ(page.bytes.size(), 472u);
  EXPECT_EQ(page.mime_type, "text/html");
  ASSERT_TRUE(info.default_window_icon.has_value());
  EXPECT_EQ(info.default_window_icon->width, 16u);
  EXPECT_EQ(info.default_window_icon->height, 16u);
  EXPECT_EQ(info.default_window_icon->rgba.size(), 1024u);
}

}  // namespace
}  // namespace kelto::config
