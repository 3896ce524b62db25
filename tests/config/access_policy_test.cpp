#include "config/access_policy.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <kelto/build_config.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/permissions.hpp"
#include "main/dispatch.hpp"

namespace kelto::config {
namespace {

const std::string WEB = build::WEB_HOST;
const std::string SIBLING = build::SIBLING_PRODUCT_HOST;
const std::string FAMILY = build::FAMILY_DOMAIN;

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

const CommandAccessPolicy& policy() {
  static const CommandAccessPolicy p = [] {
    auto built = build_command_access_policy(own_command_names());
    if (!built) {
      ADD_FAILURE() << built.error();
      std::abort();
    }
    return std::move(*built);
  }();
  return p;
}

struct Call {
  std::string what;
  std::string command;
  std::string window;
  std::optional<std::string> address;  // absent: local content
  // The entry (1 to 4) that must admit the call, or 0 when the call must be refused.
  int through_entry;
  std::string webview = "";
};

// Runs one call and checks both the entry list and the page-facing verdict.
void check(const CommandAccessPolicy& p, const Call& c) {
  SCOPED_TRACE(c.what + ": " + c.command + " from \"" + c.window + "\" on " +
               c.address.value_or("local content"));
  std::optional<url::Url> address;
  if (c.address) {
    address = url::parse(*c.address);
    ASSERT_TRUE(address.has_value());
  }
  const auto origin = address ? CallOrigin::remote(*address) : CallOrigin::local();
  if (!origin) {
    // An address without a host is no origin at all: the platform refuses the call itself.
    EXPECT_EQ(c.through_entry, 0);
    return;
  }
  const auto access = decide_call_access(p, c.command, c.window, c.webview, *origin);
  const bool admitted = admit_call(p, c.command, c.window, c.webview, *origin);
  if (c.through_entry == 0) {
    EXPECT_TRUE(access.empty());
    EXPECT_FALSE(admitted);
    return;
  }
  EXPECT_TRUE(admitted);
  const auto* entries = p.allowed.find(c.command);
  ASSERT_NE(entries, nullptr);
  const auto* wanted = &(*entries)[c.through_entry - 1];
  EXPECT_NE(std::ranges::find(access, wanted), access.end());
  for (const auto* entry : access) {
    // A match never crosses between local and remote content.
    EXPECT_EQ(std::holds_alternative<LocalContext>(entry->context), !c.address.has_value());
  }
}

TEST(DecideCallAccess, EdgeCases) {
  const std::string panel = "https://" + WEB + "/app/insurance-risk?standalone=1&sv=1.0.0.13";
  const std::vector<Call> calls = {
      // Scheme, port and path of the web application host.
      {"panel page", "kelto_window_ctl", "main", panel, 2},
      {"any path, query, fragment", "kelto_window_ctl", "main",
       "https://" + WEB + "/other/place?x=1#frag", 2},
      {"host in capitals", "kelto_window_ctl", "main", "https://" + upper(WEB) + "/", 2},
      {"user info", "kelto_window_ctl", "main", "https://u:p@" + WEB + "/", 2},
      {"plain http", "kelto_window_ctl", "main", "http://" + WEB + "/", 0},
      {"port 443 written", "kelto_window_ctl", "main", "https://" + WEB + ":443/x", 2},
      {"port 8443", "kelto_window_ctl", "main", "https://" + WEB + ":8443/", 0},
      {"port 80", "kelto_window_ctl", "main", "https://" + WEB + ":80/", 0},
      {"secure web socket scheme", "kelto_window_ctl", "main", "wss://" + WEB + "/", 0},
      {"host with trailing dot", "kelto_window_ctl", "main", "https://" + WEB + "./", 0},
      {"host as a prefix", "kelto_window_ctl", "main", "https://" + WEB + ".evil.test/", 0},
      // The sibling product and the family's domain.
      {"sibling host", "kelto_window_ctl", "main", "https://" + SIBLING + "/", 3},
      {"sibling over http", "kelto_window_ctl", "main", "http://" + SIBLING + "/", 0},
      {"sibling on 8443", "kelto_window_ctl", "main", "https://" + SIBLING + ":8443/", 0},
      {"one label under the family", "kelto_window_ctl", "main", "https://sub." + FAMILY + "/", 4},
      {"two labels under the family", "kelto_window_ctl", "main", "https://a.b." + FAMILY + "/", 4},
      {"bare family domain", "kelto_window_ctl", "main", "https://" + FAMILY + "/", 0},
      {"empty label under the family", "kelto_window_ctl", "main", "https://.." + FAMILY + "/", 0},
      {"label then an empty one", "kelto_window_ctl", "main", "https://a.." + FAMILY + "/", 0},
      {"family name glued on", "kelto_window_ctl", "main", "https://evil" + FAMILY + "/", 0},
      {"family as a prefix", "kelto_window_ctl", "main", "https://" + FAMILY + ".evil.test/", 0},
      {"family over http", "kelto_window_ctl", "main", "http://sub." + FAMILY + "/", 0},
      {"another host", "kelto_window_ctl", "main", "https://elsewhere.test/", 0},
      {"file page", "kelto_window_ctl", "main", "file:///tmp/page.html", 0},
      // Window labels and their case.
      {"battle prefix alone", "kelto_window_ctl", "kelto-battle-", panel, 2},
      {"battle window", "kelto_window_ctl", "kelto-battle-7x", panel, 2},
      {"private prefix alone", "kelto_window_ctl", "private-", panel, 2},
      {"private window", "kelto_window_ctl", "private-a_b", panel, 2},
      {"battle in capitals", "kelto_window_ctl", "Kelto-battle-1", panel, 0},
      {"private in capitals", "kelto_window_ctl", "Private-1", panel, 0},
      {"main in capitals", "kelto_window_ctl", "Main", panel, 0},
      {"main and more", "kelto_window_ctl", "main2", panel, 0},
      {"main and a space", "kelto_window_ctl", "main ", panel, 0},
      {"battle without dash", "kelto_window_ctl", "kelto-battle", panel, 0},
      {"game window", "kelto_window_ctl", "kelto-game", panel, 0},
      {"game window, platform query", "plugin:window|title", "kelto-game", panel, 0},
      {"game window, event listening", "plugin:event|listen", "kelto-game", panel, 0},
      {"game window, speech", "tts_speak", "kelto-game", std::nullopt, 0},
      {"empty label", "kelto_window_ctl", "", panel, 0},
      // The web-view lists are empty: only the window label counts.
      {"web view named main", "kelto_window_ctl", "kelto-game", panel, 0, "main"},
      {"web view named otherwise", "kelto_window_ctl", "main", panel, 2, "kelto-game"},
      // Keys: platform commands outside the default set, case, unknown names.
      {"window title query", "plugin:window|title", "main", panel, 2},
      {"app version", "plugin:app|version", "main", panel, 2},
      {"platform's own version", "plugin:app|platform_version", "main", panel, 2},
      {"window close", "plugin:window|close", "main", panel, 0},
      {"window set title", "plugin:window|set_title", "main", panel, 0},
      {"web view creation", "plugin:webview|create_webview_window", "main", panel, 0},
      {"command in capitals", "KELTO_WINDOW_CTL", "main", panel, 0},
      {"leading space", " kelto_window_ctl", "main", panel, 0},
      {"trailing space", "kelto_window_ctl ", "main", panel, 0},
      {"unknown command", "kelto_format_disk", "main", panel, 0},
      {"empty command", "", "main", panel, 0},
      {"plugin prefix alone", "plugin:", "main", panel, 0},
      {"unhandled but listed", "rimo_set_options", "main", panel, 2},
      // Local content.
      {"local fallback page speaks", "tts_speak", "main", std::nullopt, 1},
      {"local page, platform query", "plugin:window|title", "main", std::nullopt, 1},
      {"local page in a battle window", "kelto_open_window", "kelto-battle-1", std::nullopt, 1},
      {"local page, unknown command", "kelto_nope", "main", std::nullopt, 0},
  };
  for (const auto& c : calls) check(policy(), c);
}

TEST(CommandAccessPolicy, EveryKeyHasTheSameFourEntries) {
  const auto& p = policy();
  EXPECT_TRUE(p.denied.empty());
  EXPECT_TRUE(p.command_scopes.empty());
  EXPECT_TRUE(p.global_scopes.empty());
  EXPECT_TRUE(p.checks_own_commands);
  ASSERT_EQ(p.allowed.size(), 112u);

  const auto patterns = remote_url_patterns();
  EXPECT_EQ(patterns[0], "https://" + WEB);
  EXPECT_EQ(patterns[1], "https://" + SIBLING);
  EXPECT_EQ(patterns[2], "https://*." + FAMILY);

  std::string previous;
  for (const auto& [key, entries] : p.allowed.rows()) {
    SCOPED_TRACE(key);
    EXPECT_LT(previous, key);  // byte order, no key twice
    previous = key;
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_TRUE(std::holds_alternative<LocalContext>(entries[0].context));
    for (int i = 1; i < 4; ++i) {
      const auto* remote = std::get_if<RemoteContext>(&entries[i].context);
      ASSERT_NE(remote, nullptr);
      EXPECT_EQ(remote->pattern.source(), patterns[i - 1]);
    }
    for (const auto& entry : entries) {
      ASSERT_EQ(entry.window_patterns.size(), 3u);
      for (std::size_t w = 0; w < 3; ++w) {
        EXPECT_EQ(entry.window_patterns[w].source(), WINDOW_LABEL_PATTERNS[w]);
      }
      EXPECT_TRUE(entry.webview_patterns.empty());
      EXPECT_FALSE(entry.scope_reference.has_value());
    }
  }
}

TEST(CommandAccessPolicy, DeniedTableRefusesFirst) {
  auto p = *build_command_access_policy(own_command_names());
  const auto* granted = p.allowed.find("kelto_window_ctl");
  ASSERT_NE(granted, nullptr);
  p.denied = AccessTable({{"kelto_window_ctl", *granted}});
  const Call call{"denied", "kelto_window_ctl", "main", "https://" + WEB + "/", 0};
  check(p, call);
  check(p, {"others unaffected", "tts_stop", "main", "https://" + WEB + "/", 2});
}

TEST(CommandAccessPolicy, OwnCommandsFromLocalContentWhenNotChecked) {
  auto p = *build_command_access_policy(own_command_names());
  p.checks_own_commands = false;
  const auto local = CallOrigin::local();
  // Without access, an own command from local content runs only when own commands go unchecked.
  EXPECT_TRUE(admit_call(p, "kelto_window_ctl", "kelto-game", "", local));
  EXPECT_TRUE(admit_call(p, "kelto_unlisted", "kelto-game", "", local));
  EXPECT_FALSE(admit_call(p, "plugin:window|title", "kelto-game", "", local));
  const auto page = url::parse("https://elsewhere.test/");
  ASSERT_TRUE(page.has_value());
  EXPECT_FALSE(admit_call(p, "kelto_window_ctl", "main", "", *CallOrigin::remote(*page)));
  // The built policy checks them.
  EXPECT_FALSE(admit_call(policy(), "kelto_window_ctl", "kelto-game", "", local));
}

TEST(AccessTable, FindsExactKeysOnly) {
  const AccessTable table({{"b", {}}, {"a", {}}, {"ab", {}}});
  EXPECT_NE(table.find("a"), nullptr);
  EXPECT_NE(table.find("ab"), nullptr);
  EXPECT_NE(table.find("b"), nullptr);
  EXPECT_EQ(table.find(""), nullptr);
  EXPECT_EQ(table.find("A"), nullptr);
  EXPECT_EQ(table.find("aa"), nullptr);
  EXPECT_EQ(table.find("c"), nullptr);
  EXPECT_EQ(table.rows().front().first, "a");
}

}  // namespace
}  // namespace kelto::config
