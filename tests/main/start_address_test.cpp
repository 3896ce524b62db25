#include "main/start_address.hpp"

#include <gtest/gtest.h>

#include "main/startup.hpp"
#include "main_test_support.hpp"

namespace kelto {
namespace {

using test_support::ScopedEnv;

struct StartCase {
  const char* what;
  std::optional<std::string> argument;
  bool accepted;
};

TEST(ChooseStartAddress, TakesOnlyHttpsAddressesOfThePanelHost) {
  const std::string host = build::WEB_HOST;
  const std::string builtin = build::BUILTIN_PANEL_URL;
  std::string upper_host = host;
  for (char& c : upper_host) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const StartCase cases[] = {
      {"no argument", std::nullopt, false},
      {"other path, query and fragment", "https://" + host + "/app/other?x=1#frag", true},
      {"explicit other port", "https://" + host + ":8443/app/insurance-risk", true},
      {"user information", "https://user:pw@" + host + "/", true},
      {"scheme and host in capitals", "HTTPS://" + upper_host + "/app/insurance-risk", true},
      {"white space in front", "  https://" + host + "/app/x", true},
      {"plain http", "http://" + host + "/app/insurance-risk", false},
      {"another host", "https://example.org/app/insurance-risk", false},
      {"a sub-domain", "https://sub." + host + "/app/insurance-risk", false},
      {"host and path without a scheme", host + "/app/insurance-risk", false},
      {"not a URL", "not a url at all", false},
      {"empty", "", false},
      {"invalid UTF-8", std::string("https://") + host + "/\xff\xfe", true},
  };
  for (const auto& c : cases) {
    const auto chosen = choose_start_address(
        c.argument ? std::optional<std::string_view>(*c.argument) : std::nullopt, panel::builtin());
    EXPECT_EQ(chosen, c.accepted ? *c.argument : builtin) << c.what;
  }
}

TEST(ChooseStartAddress, AcceptsNothingWhenTheBuiltInAddressDoesNotParse) {
  EXPECT_EQ(choose_start_address("https://a.example/", panel::PanelAddress("no url")), "no url");
}

struct TitleCase {
  const char* language;
  const char* lc_all;
  const char* lc_messages;
  const char* lang;
  bool persian;
};

TEST(LocalizedWindowTitle, FollowsTheFirstSetLocaleVariable) {
  const TitleCase cases[] = {
      {"fa_IR.UTF-8", nullptr, nullptr, nullptr, true},
      {nullptr, nullptr, nullptr, "fa_AF.UTF-8", true},
      {nullptr, nullptr, nullptr, "fa", true},
      {"fa:en", "en_US.UTF-8", nullptr, nullptr, true},
      {"en:fa", nullptr, nullptr, "fa_IR", false},
      {"", "fa_IR", nullptr, "en_US", true},
      {nullptr, "", "fa_IR@calendar", "en_US", true},
      {nullptr, nullptr, nullptr, "ar_EG.UTF-8", false},
      {nullptr, nullptr, nullptr, "ur_PK", false},
      {nullptr, nullptr, nullptr, "C", false},
      {nullptr, nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, nullptr, "FA_ir", true},
  };
  for (const auto& c : cases) {
    auto opt = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
    ScopedEnv a("LANGUAGE", opt(c.language));
    ScopedEnv b("LC_ALL", opt(c.lc_all));
    ScopedEnv d("LC_MESSAGES", opt(c.lc_messages));
    ScopedEnv e("LANG", opt(c.lang));
    EXPECT_EQ(localized_window_title(), c.persian ? PERSIAN_TITLE : ENGLISH_TITLE)
        << (c.language ? c.language : "-") << " " << (c.lang ? c.lang : "-");
  }
}

TEST(LocalizedWindowTitle, TitlesAreTheFixedTexts) {
  EXPECT_EQ(PERSIAN_TITLE, "بیمه و مدیریتِ ریسک");
  EXPECT_EQ(PERSIAN_TITLE.size(), 35u);
  EXPECT_EQ(ENGLISH_TITLE, "Insurance & Risk");
  // Only the primary language counts, whatever the region bits above it.
  EXPECT_EQ(window_title_for_language(0x0429), PERSIAN_TITLE);
  EXPECT_EQ(window_title_for_language(0x0c29), PERSIAN_TITLE);
  EXPECT_EQ(window_title_for_language(0x0401), ENGLISH_TITLE);
}

TEST(EnvironmentDefaults, SetOnlyWhatIsAbsent) {
  struct Case {
    std::optional<std::string> before;
    std::string after;
  };
  const Case cases[] = {{std::nullopt, "1"}, {"0", "0"}, {"", ""}};
  for (const auto& c : cases) {
    ScopedEnv a("WEBKIT_DISABLE_DMABUF_RENDERER", c.before);
    ScopedEnv b("WEBKIT_DISABLE_COMPOSITING_MODE", c.before);
    apply_environment_defaults();
    for (const char* name : {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"}) {
      const char* now = std::getenv(name);
      ASSERT_NE(now, nullptr) << name;
      EXPECT_EQ(std::string(now), c.after) << name;
    }
  }
}

}  // namespace
}  // namespace kelto
