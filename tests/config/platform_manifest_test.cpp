/*
 * Checks the layer that hands the manifest to the platform: the policy object that answers whether
 * a command may run for a given window and origin, and the application info with identity, assets
 * and icon. Both are made from one shared manifest.
 */
#include "config/platform_manifest.hpp"

#include <gtest/gtest.h>

#include <kelto/build_config.hpp>

#include "main/dispatch.hpp"

namespace kelto::config {
namespace {

const AppManifest& manifest() {
  static const AppManifest m = build_app_manifest(builtin_asset_table(), own_command_names());
  return m;
}

platform::CallOrigin remote(const std::string& address) {
  auto u = url::parse(address);
  EXPECT_TRUE(u.has_value()) << address;
  auto origin = platform::CallOrigin::remote(*u);
  EXPECT_TRUE(origin.has_value()) << address;
  return *origin;
}

TEST(ManifestAccessPolicy, AnswersThePlatformsQuestion) {
  const ManifestAccessPolicy policy(manifest().access.policy);
  const std::string web = std::string("https://") + build::WEB_HOST;

  EXPECT_TRUE(policy.admits("kelto_window_ctl", "main", "main", remote(web)));
  EXPECT_TRUE(policy.admits("tts_speak", "main", "main", platform::CallOrigin::local()));
  EXPECT_FALSE(policy.admits("plugin:app|version", "kelto-game", "", remote(web)));
  // Closing a window is not among the allowed keys, so even the main window at the web address is
  // refused.
  EXPECT_FALSE(policy.admits("plugin:window|close", "main", "", remote(web)));
  // The host is the admitted one, but the scheme is http instead of https.
  EXPECT_FALSE(policy.admits("kelto_window_ctl", "main", "",
                             remote("http://" + std::string(build::WEB_HOST))));
}

TEST(ManifestAccessPolicy, UncheckedOwnCommandsFromLocalContent) {
  // Taken by value, so switching the check off does not alter the shared manifest that other tests
  // read.
  auto unchecked = manifest().access.policy;
  unchecked.checks_own_commands = false;
  const ManifestAccessPolicy policy(std::move(unchecked));
  const auto local = platform::CallOrigin::local();
  EXPECT_TRUE(policy.admits("kelto_window_ctl", "kelto-game", "", local));
  // Turning off the check for own commands does not open platform commands, which still need a
  // matching grant.
  EXPECT_FALSE(policy.admits("plugin:window|title", "kelto-game", "", local));
}

TEST(PlatformAppInfo, CarriesIdentityAssetsAndIcon) {
  const auto info = platform_app_info(manifest());
  EXPECT_EQ(info.product_name, "Kelto-insurance-risk");
  EXPECT_EQ(info.version, "1.0.0");
  EXPECT_EQ(info.identifier, manifest().config.identifier);
  EXPECT_EQ(info.package_kind, "nsis");
  ASSERT_EQ(info.assets.size(), 1u);
  // The platform's key has no leading slash, unlike "/index.html" in the manifest's own asset
  // table.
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
