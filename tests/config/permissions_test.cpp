/*
 * Checks the permission manifests built from the program's own commands and the platform command
 * groups, and how they relate to the flat list of allowed command keys. A small resolver expands
 * grants through the manifests, and its result must equal both that list and the rows of the built
 * access policy, so a change to one of them without the others fails here. The remaining tests pin
 * the shape of the manifests: their keys and order, the allow and deny pair for each command, and
 * the gap between what a platform group offers and what its default set grants.
 */
#include "config/permissions.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "config/access_policy.hpp"
#include "main/dispatch.hpp"

namespace kelto::config {
namespace {

using kelto::own_command_names;

// What granting a list of permission references gives: the command keys allowed and denied.
// A reference is "<manifest key>:<identifier>" or a bare identifier of the own manifest, and
// "default" names a manifest's default set. Set members resolve against their own manifest.
struct Resolved {
  std::set<std::string> allowed;
  // Collected separately and not subtracted from the allowed keys, so a test has to check both
  // sets.
  std::set<std::string> denied;
};

// Results add up in the public sets over several grants, and repeated keys collapse. The manifests
// are held by reference and must outlive the resolver.
class Resolver {
 public:
  explicit Resolver(const PermissionManifests& manifests) : manifests_(manifests) {}

  // Expands default sets by recursion. "core:default" looks up manifest "core", whose member
  // "core:path:default" leads to manifest "core:path", whose bare "allow-" members then resolve
  // there because the key is passed down as the new starting point.
  void grant(const std::string& reference,
             const std::string& from = std::string(APP_MANIFEST_KEY)) {
    // Manifest keys can hold a colon themselves, so the split is at the last one:
    // "core:path:default" gives "core:path" and "default".
    const auto colon = reference.rfind(':');
    const std::string key = colon == std::string::npos ? from : reference.substr(0, colon);
    const std::string id = colon == std::string::npos ? reference : reference.substr(colon + 1);
    const auto manifest = manifests_.find(key);
    // A fatal assertion leaves only the current call. The test is marked as failed, but an outer
    // grant goes on with its next member.
    ASSERT_NE(manifest, manifests_.end()) << reference;
    if (id == "default") {
      ASSERT_TRUE(manifest->second.default_set.has_value()) << reference;
      for (const auto& member : manifest->second.default_set->members) grant(member, key);
      return;
    }
    const auto permission = manifest->second.permissions.find(id);
    ASSERT_NE(permission, manifest->second.permissions.end()) << reference;
    for (const auto& c : permission->second.allowed_commands)
      out.allowed.insert(command_key(key, c));
    for (const auto& c : permission->second.denied_commands) out.denied.insert(command_key(key, c));
  }

  Resolved out;

 private:
  // Own commands keep their bare name. For the rest the "core:" prefix is cut off, so
  // "core:window" with "title" becomes "plugin:window|title". The plain "core" key is too short
  // for that cut, but it has no permissions of its own and so does not get here.
  static std::string command_key(const std::string& manifest, const std::string& command) {
    if (manifest == APP_MANIFEST_KEY) return command;
    return platform_command_key(manifest.substr(std::string("core:").size()), command);
  }

  const PermissionManifests& manifests_;
};

TEST(PermissionManifests, ResolveToTheCarriedPolicyKeys) {
  const auto manifests = build_permission_manifests(own_command_names());
  Resolver resolver(manifests);
  resolver.grant("core:default");
  // Own commands are in no default set, so each one is granted by name.
  for (const auto command : own_command_names()) resolver.grant("allow-" + kebab_name(command));

  const auto carried = allowed_command_keys(own_command_names());
  const std::set<std::string> carried_set(carried.begin(), carried.end());
  // Comparing sets hides duplicates and order, so the checks below look at the list itself: its
  // length, its sorting and, since sorted duplicates would be neighbours, its adjacent pairs.
  EXPECT_EQ(resolver.out.allowed, carried_set);
  EXPECT_TRUE(resolver.out.denied.empty());
  EXPECT_EQ(carried.size(), 112u);
  EXPECT_TRUE(std::ranges::is_sorted(carried));
  EXPECT_EQ(std::ranges::adjacent_find(carried), carried.end());

  // The policy that the program builds carries exactly these keys.
  const auto policy = build_command_access_policy(own_command_names());
  ASSERT_TRUE(policy.has_value());
  std::set<std::string> policy_keys;
  for (const auto& row : policy->allowed.rows()) policy_keys.insert(row.first);
  EXPECT_EQ(policy_keys, carried_set);
}

TEST(PermissionManifests, PlatformCommandsByGroup) {
  const auto keys = allowed_command_keys(own_command_names());
  std::map<std::string, int> per_group;
  int own = 0;
  for (const std::string_view key : keys) {
    if (!key.starts_with("plugin:")) {
      ++own;
      continue;
    }
    const auto bar = key.find('|');
    ASSERT_NE(bar, std::string_view::npos) << key;
    // 7 is the length of "plugin:". In "plugin:window|title" the bar is at 13, so six characters
    // from 7 give "window".
    ++per_group[std::string(key.substr(7, bar - 7))];
  }
  EXPECT_EQ(own, 20);
  // These counts add up to 92, which with the 20 own commands makes the 112 keys of the whole
  // list. A newly granted command must be counted here as well.
  const std::map<std::string, int> expected = {{"app", 8},   {"event", 4},   {"image", 5},
                                               {"menu", 22}, {"path", 8},    {"resources", 1},
                                               {"tray", 12}, {"webview", 4}, {"window", 28}};
  EXPECT_EQ(per_group, expected);
}

TEST(PermissionManifests, ElevenManifestsInKeyOrder) {
  const auto manifests = build_permission_manifests(own_command_names());
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : manifests) {
    keys.push_back(key);
    EXPECT_TRUE(manifest.permission_sets.empty()) << key;
    EXPECT_FALSE(manifest.global_scope_schema.has_value()) << key;
  }
  // This is byte order: the underscore sorts before "c", and "core" before the longer keys that
  // begin with it.
  const std::vector<std::string> expected = {
      "__app-acl__", "core",           "core:app",  "core:event",   "core:image", "core:menu",
      "core:path",   "core:resources", "core:tray", "core:webview", "core:window"};
  EXPECT_EQ(keys, expected);

  // "core" carries no commands, just a default set that refers to the defaults of other manifests.
  // Member order counts, as the lists are compared as vectors.
  const auto& core = manifests.at("core");
  EXPECT_TRUE(core.permissions.empty());
  ASSERT_TRUE(core.default_set.has_value());
  EXPECT_EQ(core.default_set->identifier, "default");
  EXPECT_EQ(core.default_set->members,
            std::vector<std::string>(CORE_DEFAULT_MEMBERS.begin(), CORE_DEFAULT_MEMBERS.end()));
  EXPECT_EQ(core.default_set->members.front(), "core:path:default");
  EXPECT_EQ(core.default_set->members.back(), "core:tray:default");
}

TEST(PermissionManifests, OwnManifestHasOnePairPerCommand) {
  const auto manifests = build_permission_manifests(own_command_names());
  const auto& own = manifests.at(std::string(APP_MANIFEST_KEY));
  EXPECT_FALSE(own.default_set.has_value());
  // Twenty commands with an allow and a deny permission each.
  ASSERT_EQ(own.permissions.size(), 40u);

  std::vector<std::string> allows;
  std::vector<std::string> denies;
  for (const auto command : own_command_names()) {
    allows.push_back("allow-" + kebab_name(command));
    denies.push_back("deny-" + kebab_name(command));
    const auto& allow = own.permissions.at(allows.back());
    EXPECT_EQ(allow.allowed_commands, std::vector<std::string>{std::string(command)});
    EXPECT_TRUE(allow.denied_commands.empty());
    const auto& deny = own.permissions.at(denies.back());
    EXPECT_TRUE(deny.allowed_commands.empty());
    EXPECT_EQ(deny.denied_commands, std::vector<std::string>{std::string(command)});
  }
  // Iteration gives the allow identifiers in byte order, then the deny identifiers.
  std::ranges::sort(allows);
  std::ranges::sort(denies);
  std::vector<std::string> order;
  for (const auto& [id, permission] : own.permissions) {
    // The map key repeats the identifier stored inside the permission, and the two must stay
    // equal.
    EXPECT_EQ(id, permission.identifier);
    order.push_back(id);
  }
  // "allow-" sorts before "deny-", so joining the two sorted lists gives the order of the whole
  // map.
  allows.insert(allows.end(), denies.begin(), denies.end());
  EXPECT_EQ(order, allows);

  const auto& open_window = own.permissions.at("allow-kelto-open-window");
  EXPECT_EQ(open_window.allowed_commands, std::vector<std::string>{"kelto_open_window"});
  EXPECT_TRUE(own.permissions.contains("allow-kelto-signin-forget-here"));
  EXPECT_TRUE(own.permissions.contains("deny-kelto-signin-forget-here"));
}

TEST(PermissionManifests, NoDescriptionsScopesOrPlatformsAreKept) {
  for (const auto& [key, manifest] : build_permission_manifests(own_command_names())) {
    for (const auto& [id, p] : manifest.permissions) {
      SCOPED_TRACE(key + " " + id);
      EXPECT_FALSE(p.description.has_value());
      EXPECT_FALSE(p.scope_allow.has_value());
      EXPECT_FALSE(p.scope_deny.has_value());
      EXPECT_FALSE(p.platforms.has_value());
      EXPECT_FALSE(p.version.has_value());
      // A permission names exactly one command, either allowed or denied.
      EXPECT_EQ(p.allowed_commands.size() + p.denied_commands.size(), 1u);
    }
    if (manifest.default_set) {
      EXPECT_TRUE(manifest.default_set->description.empty()) << key;
    }
  }
}

TEST(PermissionManifests, CoreGroupsOfferMoreThanTheyGrant) {
  const auto manifests = build_permission_manifests(own_command_names());
  for (const auto& group : core_command_groups()) {
    const auto& manifest = manifests.at("core:" + std::string(group.name));
    SCOPED_TRACE(group.name);
    EXPECT_EQ(manifest.permissions.size(), 2 * group.commands.size());
    for (const auto command : group.commands) {
      EXPECT_TRUE(manifest.permissions.contains("allow-" + kebab_name(command))) << command;
      EXPECT_TRUE(manifest.permissions.contains("deny-" + kebab_name(command))) << command;
    }
    ASSERT_TRUE(manifest.default_set.has_value());
    for (const auto& member : manifest.default_set->members) {
      // Default members are bare allow identifiers, so they resolve within their own group and
      // cannot bring in a denial or another set.
      EXPECT_TRUE(member.starts_with("allow-")) << member;
      EXPECT_TRUE(manifest.permissions.contains(member)) << member;
    }
  }
  // Window changes exist as permissions but are never granted.
  const auto& window = manifests.at("core:window");
  const auto carried = allowed_command_keys(own_command_names());
  for (const char* command : {"close", "set_title", "set_size", "create", "hide"}) {
    EXPECT_TRUE(window.permissions.contains("allow-" + kebab_name(command))) << command;
    EXPECT_EQ(std::ranges::find(carried, platform_command_key("window", command)), carried.end())
        << command;
  }
}

TEST(PermissionNames, KebabNameReplacesEveryUnderscore) {
  EXPECT_EQ(kebab_name("kelto_signin_forget_here"), "kelto-signin-forget-here");
  EXPECT_EQ(kebab_name("tts_stop"), "tts-stop");
  // Underscores are replaced one for one, so leading, trailing and doubled ones survive as
  // hyphens.
  EXPECT_EQ(kebab_name("__x__"), "--x--");
  EXPECT_EQ(kebab_name("Plain-Name"), "Plain-Name");
  // Command keys keep the command's own spelling; the hyphenated form is for permission
  // identifiers.
  EXPECT_EQ(platform_command_key("window", "title"), "plugin:window|title");
}

}  // namespace
}  // namespace kelto::config
