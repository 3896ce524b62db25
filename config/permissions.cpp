#include "config/permissions.hpp"

#include <algorithm>

#include "platform/core_groups.hpp"

namespace kelto::config {
namespace {

// An allow/deny pair for every command, in the form both kinds of manifest share.
void add_permission_pair(PermissionManifest& manifest, std::string_view command) {
  const std::string tail = kebab_name(command);
  Permission allow{.identifier = "allow-" + tail, .allowed_commands = {std::string(command)}};
  Permission deny{.identifier = "deny-" + tail, .denied_commands = {std::string(command)}};
  manifest.permissions.emplace(allow.identifier, std::move(allow));
  manifest.permissions.emplace(deny.identifier, std::move(deny));
}

PermissionSet default_set(std::vector<std::string> members) {
  return PermissionSet{.identifier = "default", .description = {}, .members = std::move(members)};
}

}  // namespace

const std::vector<CoreCommandGroup>& core_command_groups() {
  // Groups whose default set is the whole group: those the platform answers, and those it has
  // nothing behind, whose names only the manifest knows.
  static const std::vector<std::string_view> event = platform::core_group_commands("event");
  static const std::vector<std::string_view> path = platform::core_group_commands("path");
  static const std::vector<std::string_view> image = {"from_bytes", "from_path", "new", "rgba",
                                                      "size"};
  static const std::vector<std::string_view> menu = {"append",
                                                     "create_default",
                                                     "get",
                                                     "insert",
                                                     "is_checked",
                                                     "is_enabled",
                                                     "items",
                                                     "new",
                                                     "popup",
                                                     "prepend",
                                                     "remove",
                                                     "remove_at",
                                                     "set_accelerator",
                                                     "set_as_app_menu",
                                                     "set_as_help_menu_for_nsapp",
                                                     "set_as_window_menu",
                                                     "set_as_windows_menu_for_nsapp",
                                                     "set_checked",
                                                     "set_enabled",
                                                     "set_icon",
                                                     "set_text",
                                                     "text"};
  static const std::vector<std::string_view> resources = {"close"};
  static const std::vector<std::string_view> tray = {"get_by_id",
                                                     "new",
                                                     "remove_by_id",
                                                     "set_icon",
                                                     "set_icon_as_template",
                                                     "set_icon_with_as_template",
                                                     "set_menu",
                                                     "set_show_menu_on_left_click",
                                                     "set_temp_dir_path",
                                                     "set_title",
                                                     "set_tooltip",
                                                     "set_visible"};

  // The window and web-view groups grant only queries (and the two internal toggles): what a
  // page may change about a window goes through the shell's own window commands instead.
  static const std::vector<std::string_view> window_queries =
      platform::core_group_commands("window");
  static const std::vector<std::string_view> window_changes = {"center",
                                                               "close",
                                                               "create",
                                                               "destroy",
                                                               "hide",
                                                               "maximize",
                                                               "minimize",
                                                               "request_user_attention",
                                                               "set_always_on_top",
                                                               "set_decorations",
                                                               "set_focus",
                                                               "set_fullscreen",
                                                               "set_icon",
                                                               "set_max_size",
                                                               "set_min_size",
                                                               "set_position",
                                                               "set_resizable",
                                                               "set_size",
                                                               "set_title",
                                                               "show",
                                                               "start_dragging",
                                                               "toggle_maximize",
                                                               "unmaximize",
                                                               "unminimize"};
  static const std::vector<std::string_view> webview_queries =
      platform::core_group_commands("webview");
  static const std::vector<std::string_view> webview_changes = {"clear_all_browsing_data",
                                                                "create_webview",
                                                                "create_webview_window",
                                                                "print",
                                                                "reparent",
                                                                "set_webview_focus",
                                                                "set_webview_position",
                                                                "set_webview_size",
                                                                "set_webview_zoom",
                                                                "webview_close"};
  static const std::vector<std::string_view> app_queries = platform::core_group_commands("app");
  static const std::vector<std::string_view> app_changes = {"app_hide", "app_show",
                                                            "default_window_icon", "set_app_theme"};

  const auto join = [](const std::vector<std::string_view>& a,
                       const std::vector<std::string_view>& b) {
    std::vector<std::string_view> all(a);
    all.insert(all.end(), b.begin(), b.end());
    std::ranges::sort(all);
    return all;
  };
  static const std::vector<CoreCommandGroup> groups = {
      {.name = "app", .commands = join(app_queries, app_changes), .default_commands = app_queries},
      {.name = "event", .commands = event, .default_commands = event},
      {.name = "image", .commands = image, .default_commands = image},
      {.name = "menu", .commands = menu, .default_commands = menu},
      {.name = "path", .commands = path, .default_commands = path},
      {.name = "resources", .commands = resources, .default_commands = resources},
      {.name = "tray", .commands = tray, .default_commands = tray},
      {.name = "webview",
       .commands = join(webview_queries, webview_changes),
       .default_commands = webview_queries},
      {.name = "window",
       .commands = join(window_queries, window_changes),
       .default_commands = window_queries},
  };
  return groups;
}

std::string kebab_name(std::string_view command) {
  std::string out(command);
  std::ranges::replace(out, '_', '-');
  return out;
}

std::string platform_command_key(std::string_view group, std::string_view command) {
  std::string key = "plugin:";
  key.append(group).append("|").append(command);
  return key;
}

PermissionManifests build_permission_manifests(OwnCommands own_commands) {
  PermissionManifests manifests;

  PermissionManifest own;
  for (const auto command : own_commands) add_permission_pair(own, command);
  manifests.emplace(APP_MANIFEST_KEY, std::move(own));

  PermissionManifest core;
  core.default_set = default_set({CORE_DEFAULT_MEMBERS.begin(), CORE_DEFAULT_MEMBERS.end()});
  manifests.emplace("core", std::move(core));

  for (const auto& group : core_command_groups()) {
    PermissionManifest manifest;
    for (const auto command : group.commands) add_permission_pair(manifest, command);
    std::vector<std::string> members;
    members.reserve(group.default_commands.size());
    for (const auto command : group.default_commands)
      members.push_back("allow-" + kebab_name(command));
    manifest.default_set = default_set(std::move(members));
    manifests.emplace("core:" + std::string(group.name), std::move(manifest));
  }
  return manifests;
}

}  // namespace kelto::config
