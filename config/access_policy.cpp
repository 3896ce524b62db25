#include "config/access_policy.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <kelto/build_config.hpp>

namespace kelto::config {
namespace {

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

std::vector<std::string> allowed_command_keys(OwnCommands own_commands) {
  // What the own commands' allow permissions and the core default set grant: every own command
  // and the default commands of every core group.
  std::vector<std::string> keys(own_commands.begin(), own_commands.end());
  for (const auto& group : core_command_groups()) {
    for (const auto command : group.default_commands) {
      keys.push_back(platform_command_key(group.name, command));
    }
  }
  std::ranges::sort(keys);
  return keys;
}

std::expected<CommandAccessPolicy, std::string> build_command_access_policy(
    OwnCommands own_commands) {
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
  const auto keys = allowed_command_keys(own_commands);
  rows.reserve(keys.size());
  for (const auto& key : keys) rows.emplace_back(key, entries);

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

bool admit_call(const CommandAccessPolicy& policy, std::string_view command,
                std::string_view window_label, std::string_view webview_label,
                const CallOrigin& origin) {
  const bool own_command = !command.starts_with("plugin:");
  if (own_command && origin.is_local() && !policy.checks_own_commands) return true;
  return !decide_call_access(policy, command, window_label, webview_label, origin).empty();
}

}  // namespace kelto::config
