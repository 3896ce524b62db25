#include "main/boot_language.hpp"

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "main_test_support.hpp"

namespace kelto {
namespace {

using test_support::ProgramDir;
using test_support::ScopedEnv;

TEST(RegOutput, LastTokenAndNumber) {
  struct Case {
    const char* output;
    std::optional<std::uint32_t> number;
  };
  const Case cases[] = {
      {"\r\nHKEY_CURRENT_USER\\Software\\kelto\\X\r\n    Installer Language    REG_SZ    "
       "1065\r\n\r\n",
       1065},
      {"1065", 1065},
      {"+1065", 1065},
      {"value 2057\n\n   \t\n", 2057},
      {"3073", 3073},
      {"0x429", std::nullopt},
      {"-5", std::nullopt},
      {"1065abc", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++1065", std::nullopt},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {" \n\t ", std::nullopt},
      // Unicode white space separates tokens too: U+3000 ideographic space, U+00A0.
      {"x\u30001065", 1065},
      {"1065\u00a0", 1065},
      // Arabic-Indic digits are not decimal digits here.
      {"\u0661\u0660\u0666\u0665", std::nullopt},
      {"10\xff"
       "65",
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_reg_number(last_reg_token(c.output)), c.number) << c.output;
  }
}

TEST(RegOutput, LanguageOfTheLowTenBits) {
  const std::pair<std::uint32_t, std::optional<std::string>> cases[] = {
      {1065, "fa"}, {2057, "en"},         {3073, "ar"},      {0x29, "fa"},
      {1033, "en"}, {1031, std::nullopt}, {0, std::nullopt}, {0x10029, "fa"},
  };
  for (const auto& [id, language] : cases) EXPECT_EQ(boot_language_of_id(id), language) << id;
}

TEST(RegOutput, KeysFromPublisherThenIdentifier) {
  config::AppConfig c;
  c.product_name = "Kelto-insurance-risk";
  c.identifier = "example.kelto.desktop.insurance-risk";
  EXPECT_EQ(boot_language_keys(c),
            std::vector<std::string>{"HKCU\\Software\\kelto\\Kelto-insurance-risk"});
  c.publisher = "Pub";
  EXPECT_EQ(boot_language_keys(c),
            (std::vector<std::string>{"HKCU\\Software\\Pub\\Kelto-insurance-risk",
                                      "HKCU\\Software\\kelto\\Kelto-insurance-risk"}));
  c.publisher.reset();
  c.identifier = "example..x";
  EXPECT_EQ(boot_language_keys(c),
            std::vector<std::string>{"HKCU\\Software\\\\Kelto-insurance-risk"});
  c.identifier = "nodots";
  EXPECT_TRUE(boot_language_keys(c).empty());
  EXPECT_EQ(boot_language_keys(test_support::manifest().config),
            std::vector<std::string>{"HKCU\\Software\\kelto\\Kelto-insurance-risk"});
}

// A fake `reg` on PATH: it records its arguments and answers with the output stored for the key.
class FakeReg : public ::testing::Test {
 protected:
  void SetUp() override {
    // PATH holds only this folder, so the script names its tools by their full paths.
    const std::string dir = programs_.path().string();
    programs_.add_program("reg", "for a in \"$@\"; do printf '%s|' \"$a\" >> " + dir +
                                     "/calls; done\necho >> " + dir +
                                     "/calls\n"
                                     "case \"$2\" in\n"
                                     "  *Pub*) /bin/cat " +
                                     dir +
                                     "/out-pub 2>/dev/null ;;\n"
                                     "  *) /bin/cat " +
                                     dir +
                                     "/out-id 2>/dev/null ;;\n"
                                     "esac\n"
                                     "echo 'ERROR: not found' >&2\nexit 1\n");
    path_.emplace("PATH", programs_.path().string());
  }
  void answer(const std::string& which, const std::string& output) {
    std::ofstream(programs_.path() / which) << output;
  }
  // The keys of the built-in configuration, with a publisher's key in front when asked.
  std::vector<std::string> keys(bool with_publisher) {
    config::AppConfig c = test_support::manifest().config;
    if (with_publisher) c.publisher = "Pub";
    return boot_language_keys(c);
  }

  ProgramDir programs_;
  std::optional<ScopedEnv> path_;
};

TEST_F(FakeReg, RunsTheQueryWithTheKeyAndValueName) {
  answer("out-id", "    Installer Language    REG_SZ    1065\r\n");
  EXPECT_EQ(find_boot_language(keys(false)), "fa");
  EXPECT_EQ(programs_.read("calls"),
            "query|HKCU\\Software\\kelto\\Kelto-insurance-risk|/v|Installer Language|\n");
}

TEST_F(FakeReg, StoredValuesAndCandidateOrder) {
  struct Case {
    const char* publisher_output;  // null: the publisher's key has no value
    const char* identifier_output;
    std::optional<std::string> language;
    int queries;
  };
  const Case cases[] = {
      {"1065", "2057", "fa", 1},
      {nullptr, "2057", "en", 2},
      {"0x429", "3073", "ar", 2},
      {"-5", "+1065", "fa", 2},
      {"12ab", "nothing", std::nullopt, 2},
      // A number that names no boot language stops the search.
      {"1031", "1065", std::nullopt, 1},
      {"", "\n\n", std::nullopt, 2},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(programs_.path() / "calls");
    std::filesystem::remove(programs_.path() / "out-pub");
    if (c.publisher_output) answer("out-pub", c.publisher_output);
    answer("out-id", c.identifier_output);
    EXPECT_EQ(find_boot_language(keys(true)), c.language)
        << (c.publisher_output ? c.publisher_output : "-") << " " << c.identifier_output;
    const auto calls = programs_.read("calls");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), c.queries) << calls;
  }
}

TEST_F(FakeReg, AQueryThatHangsIsEndedAndTheNextKeyIsAsked) {
  // The publisher's query would answer Persian, but only after 30 s: it is ended long before,
  // counts as a query that could not run, and the identifier's key answers.
  const std::string dir = programs_.path().string();
  programs_.add_program("reg",
                        "case \"$2\" in\n"
                        "  *Pub*) /bin/sleep 30 & echo $! > " +
                            dir +
                            "/child; wait; "
                            "echo 1065 ;;\n"
                            "  *) echo 2057 ;;\n"
                            "esac\n");
  EXPECT_EQ(find_boot_language(keys(true)), "en");
  // Nothing the query started is left either: its child was ended with it.
  pid_t child = 0;
  std::ifstream(programs_.path() / "child") >> child;
  ASSERT_GT(child, 0);
  EXPECT_TRUE(kelto::testing::ended_within(child, std::chrono::seconds(10)));
  // When every query hangs, there is no language.
  programs_.add_program("reg", "/bin/sleep 30\necho 1065\n");
  EXPECT_EQ(find_boot_language(keys(false)), std::nullopt);
}

TEST(BootLanguage, NoneWithoutTheTool) {
  ProgramDir empty;
  ScopedEnv path("PATH", empty.path().string());
  EXPECT_EQ(find_boot_language(boot_language_keys(test_support::manifest().config)), std::nullopt);
}

}  // namespace
}  // namespace kelto
