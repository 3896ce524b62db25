#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelto::config {

// One named grant: the commands it allows and the commands it refuses.
struct Permission {
  std::string identifier{};
  std::vector<std::string> allowed_commands{};
  std::vector<std::string> denied_commands{};
  std::optional<std::vector<nlohmann::json>> scope_allow{};
  std::optional<std::vector<nlohmann::json>> scope_deny{};
  std::optional<std::vector<std::string>> platforms{};
  std::optional<std::uint64_t> version{};    // positive when present
  std::optional<std::string> description{};  // never kept in the running program

  friend bool operator==(const Permission&, const Permission&) = default;
};

// A named group of permissions. A member of another manifest is written "<manifest key>:<id>".
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;

  friend bool operator==(const PermissionSet&, const PermissionSet&) = default;
};

// The permissions that one group of page commands offers.
struct PermissionManifest {
  std::optional<PermissionSet> default_set;  // identified as "default"
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

// Manifest key to manifest, in byte order of the keys.
using PermissionManifests = std::map<std::string, PermissionManifest, std::less<>>;

// The key of the program's own manifest; its presence makes the policy check own commands too.
inline constexpr std::string_view APP_MANIFEST_KEY = "__app-acl__";

// The program's own page commands: the command layer's names, handled or only listed.
using OwnCommands = std::span<const std::string_view>;

// One of the platform's core command groups: every command it has, and those of its default set.
struct CoreCommandGroup {
  std::string_view name;  // "app" for the manifest "core:app" and the keys "plugin:app|..."
  std::vector<std::string_view> commands;
  std::vector<std::string_view> default_commands;
};

// The platform's nine core groups, by name in byte order. Their default sets together grant the
// platform commands that pages may call; every other command of a group is never granted.
const std::vector<CoreCommandGroup>& core_command_groups();

// The member list of the "core" default set, in its fixed order.
inline constexpr std::array<std::string_view, 9> CORE_DEFAULT_MEMBERS = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

// A command name with every '_' turned into '-': the tail of its permission identifiers.
std::string kebab_name(std::string_view command);

// The key of a platform command in the access policy: "plugin:<group>|<command>".
std::string platform_command_key(std::string_view group, std::string_view command);

// The eleven manifests: the own one and "core" with its nine groups.
PermissionManifests build_permission_manifests(OwnCommands own_commands);

}  // namespace kelto::config
