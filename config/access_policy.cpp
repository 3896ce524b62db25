#include "config/access_policy.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <kelto/build_config.hpp>

namespace kelto::config {
namespace {

// The policy's keys, resolved from the permission manifests when the program was written: the
// own commands' allow permissions and the core default set.
constexpr std::array<std::string_view, 112> ALLOWED_COMMAND_KEYS = {
    "kelto_app_ready",
    "kelto_gate_open",
    "kelto_gate_show",
    "kelto_open_app_window",
    "kelto_open_window",
    "kelto_signin_forget",
    "kelto_signin_forget_here",
    "kelto_signin_mint",
    "kelto_signin_share",
    "kelto_signin_state",
    "kelto_update_begin",
    "kelto_update_chunk",
    "kelto_update_install",
    "kelto_window_ctl",
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|platform_version",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
    "rimo_devtools",
    "rimo_private_window",
    "rimo_set_options",
    "tts_available",
    "tts_speak",
    "tts_stop",
};

bool labels_match(const AccessEntry& entry, std::string_view window_label,
                  std::string_view webview_label) {
  const auto any = [](const std::vector<WildcardPattern>& patterns, std::string_view label) {
    return std::ranges::any_of(patterns, [&](const auto& p) { return p.matches(label); });
  };
  return any(entry.webview_patterns, webview_label) || any(entry.window_patterns, window_label);
}

// The caller's address taken apart once for all the entries of a key.
struct OriginParts {
  bool local = true;
  std::string_view scheme;
  std::string hostname;
  std::optional<std::uint16_t> port;
};

OriginParts origin_parts(const CallOrigin& origin) {
  if (origin.is_local()) return {};
  const auto& address = *origin.address();
  return {.local = false,
          .scheme = address.scheme(),
          .hostname = address.hostname(),
          .port = address.port_number()};
}

bool context_matches(const AccessEntry& entry, const OriginParts& origin) {
  if (const auto* remote = std::get_if<RemoteContext>(&entry.context)) {
    return !origin.local && remote->pattern.matches(origin.scheme, origin.hostname, origin.port);
  }
  return origin.local;
}

}  // namespace

AccessTable::AccessTable(std::vector<Row> rows) : rows_(std::move(rows)) {
  std::ranges::sort(rows_, {}, &Row::first);
  const auto dup = std::ranges::adjacent_find(rows_, {}, &Row::first);
  if (dup != rows_.end()) {
    std::fprintf(stderr, "access policy: key %s given twice\n", dup->first.c_str());
    std::abort();
  }
}

const std::vector<AccessEntry>* AccessTable::find(std::string_view key) const {
  const auto it = std::ranges::lower_bound(
      rows_, key, {}, [](const Row& r) -> std::string_view { return r.first; });
  if (it == rows_.end() || it->first != key) return nullptr;
  return &it->second;
}

std::array<std::string, 3> remote_url_patterns() {
  return {std::string("https://") + build::WEB_HOST,
          std::string("https://") + build::SIBLING_PRODUCT_HOST,
          std::string("https://*.") + build::FAMILY_DOMAIN};
}

std::span<const std::string_view> allowed_command_keys() { return ALLOWED_COMMAND_KEYS; }

std::expected<CommandAccessPolicy, std::string> build_command_access_policy() {
  std::vector<WildcardPattern> windows(WINDOW_LABEL_PATTERNS.begin(), WINDOW_LABEL_PATTERNS.end());

  std::vector<AccessEntry> entries;
  entries.push_back({.context = LocalContext{}, .window_patterns = windows});
  for (const auto& text : remote_url_patterns()) {
    auto pattern = UrlPattern::compile(text);
    if (!pattern) {
      return std::unexpected("URL pattern \"" + text + "\" does not compile: " + pattern.error());
    }
    entries.push_back({.context = RemoteContext{std::move(*pattern)}, .window_patterns = windows});
  }

  std::vector<AccessTable::Row> rows;
  rows.reserve(ALLOWED_COMMAND_KEYS.size());
  for (const auto key : ALLOWED_COMMAND_KEYS) rows.emplace_back(std::string(key), entries);

  CommandAccessPolicy policy;
  policy.allowed = AccessTable(std::move(rows));
  policy.checks_own_commands = true;
  return policy;
}

std::vector<const AccessEntry*> decide_call_access(const CommandAccessPolicy& policy,
                                                   std::string_view command,
                                                   std::string_view window_label,
                                                   std::string_view webview_label,
                                                   const CallOrigin& origin) {
  std::vector<const AccessEntry*> access;
  if (policy.denied.find(command) != nullptr) return access;
  const auto* entries = policy.allowed.find(command);
  if (entries == nullptr) return access;
  // Labels first: they are cheap, and a refused window never needs the host copied.
  std::optional<OriginParts> parts;
  for (const auto& entry : *entries) {
    if (!labels_match(entry, window_label, webview_label)) continue;
    if (!parts) parts = origin_parts(origin);
    if (context_matches(entry, *parts)) access.push_back(&entry);
  }
  return access;
}

std::expected<void, std::string> admit_call(const CommandAccessPolicy& policy,
                                            std::string_view command, std::string_view window_label,
                                            std::string_view webview_label,
                                            const CallOrigin& origin) {
  if (!decide_call_access(policy, command, window_label, webview_label, origin).empty()) return {};
  const bool own_command = !command.starts_with("plugin:");
  if (own_command && origin.is_local() && !policy.checks_own_commands) return {};
  return std::unexpected(acl_rejection_text(command));
}

std::string acl_rejection_text(std::string_view command) {
  std::string text = "Command ";
  text.append(command).append(" not allowed by ACL");
  return text;
}

}  // namespace kelto::config
