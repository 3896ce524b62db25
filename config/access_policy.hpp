#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "config/permissions.hpp"
#include "config/url_pattern.hpp"
#include "config/wildcard_pattern.hpp"
#include "platform/access.hpp"
#include "url/url.hpp"

namespace kelto::config {

// Where a page call comes from, as the engine reported it: the platform's type.
using platform::CallOrigin;

// Local content as the context of an entry.
struct LocalContext {};

// Remote content whose address the pattern accepts.
struct RemoteContext {
  UrlPattern pattern;  // keeps its source text
};

// One grant of one command for one context.
struct AccessEntry {
  std::variant<LocalContext, RemoteContext> context{};
  std::vector<WildcardPattern> window_patterns{};
  std::vector<WildcardPattern> webview_patterns{};
  std::optional<std::uint64_t> scope_reference{};
};

// Command key to its grants, ordered by the keys' bytes; looked up by the exact key.
class AccessTable {
 public:
  using Row = std::pair<std::string, std::vector<AccessEntry>>;

  AccessTable() = default;
  // The rows need not be sorted; a key given twice ends the process (it cannot happen with the
  // built-in data).
  explicit AccessTable(std::vector<Row> rows);

  // The entries of the key, or null when the table does not hold it.
  const std::vector<AccessEntry>* find(std::string_view key) const;
  const std::vector<Row>& rows() const { return rows_; }
  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }

 private:
  std::vector<Row> rows_;
};

// The resolved command access policy that the platform applies to every page call.
struct CommandAccessPolicy {
  AccessTable allowed;
  AccessTable denied;
  // Scopes of single commands by scope reference, and global scopes: empty here, kept as the
  // JSON texts a scope would hold.
  std::map<std::uint64_t, std::vector<std::string>> command_scopes;
  std::map<std::string, std::vector<std::string>> global_scopes;
  // True because the application carries its own permission manifest: own commands are then
  // checked from local content too.
  bool checks_own_commands = true;
};

// Window labels that may call commands, in this order.
inline constexpr std::array<std::string_view, 3> WINDOW_LABEL_PATTERNS = {"main", "kelto-battle-*",
                                                                          "private-*"};

// The remote origins that may call commands, as constructor-string URL patterns, from the build
// settings: the web application host, the sibling product's host, any host under the family's
// domain.
std::array<std::string, 3> remote_url_patterns();

// The command keys that the policy grants, in byte order: every own command and the platform
// commands of the core default set, taken from the same lists as the permission manifests; a
// test checks them against what granting those permissions gives.
std::vector<std::string> allowed_command_keys(OwnCommands own_commands);

// Builds the policy: every allowed key with the same four entries (local content, then the
// three remote patterns), all with the window label patterns. Returns the failure text when a
// pattern does not compile.
std::expected<CommandAccessPolicy, std::string> build_command_access_policy(
    OwnCommands own_commands);

// The entries that admit one call: the command name exactly as the page sent it, the calling
// window's and web view's labels, and the call's origin. Empty means no access.
std::vector<const AccessEntry*> decide_call_access(const CommandAccessPolicy& policy,
                                                   std::string_view command,
                                                   std::string_view window_label,
                                                   std::string_view webview_label,
                                                   const CallOrigin& origin);

// Whether a call may run: it has access, or it is an own command from local content while the
// policy does not check own commands. The platform rejects any other call.
bool admit_call(const CommandAccessPolicy& policy, std::string_view command,
                std::string_view window_label, std::string_view webview_label,
                const CallOrigin& origin);

}  // namespace kelto::config
