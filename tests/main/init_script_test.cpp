/*
 * Checks the script that runs in a window before its page: generated lines that set globals,
 * followed by a fixed text. The main window gets the panel address and then the boot language, an
 * extra window just the address. Values are read back by parsing the literals, which shows that
 * escaping loses nothing.
 */
#include "main/init_script.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "main_test_support.hpp"

namespace kelto {
namespace {

// The value between "window.<name>=" and ";\n" at the start of `script`, read back as JSON (a
// script string of this form is also a JSON string).
std::string read_global(std::string_view script, std::string_view name, std::size_t& at) {
  // The position moves past each line read, so calls must follow the order of the lines in the
  // script.
  const std::string head = "window." + std::string(name) + "=";
  EXPECT_EQ(script.substr(at, head.size()), head);
  at += head.size();
  // The first match is the real end of the line, because a line feed inside a value is written as
  // an escape.
  const auto end = script.find(";\n", at);
  EXPECT_NE(end, std::string_view::npos);
  const auto literal = script.substr(at, end - at);
  at = end + 2;
  EXPECT_EQ(literal.find('<'), std::string_view::npos) << literal;
  EXPECT_EQ(literal.find('\n'), std::string_view::npos) << literal;
  return nlohmann::json::parse(literal).get<std::string>();
}

TEST(MainWindowScript, GlobalsReadBackExactlyInFrontOfTheScript) {
  // Each address tests one danger to a literal: quotes and backslashes, a script end, control
  // characters, the Unicode line separators, and a byte that is not UTF-8.
  const std::string addresses[] = {
      build::BUILTIN_PANEL_URL,
      "https://h.example/a\"b\\c",
      "https://h.example/</script><script>alert(1)</script>",
      "https://h.example/\n\r\t\x01\x1f\x7f",
      "https://h.example/\u2028\u2029",
      "https://h.example/\xff",
  };
  for (const auto& address : addresses) {
    for (const std::optional<std::string>& lang :
         {std::optional<std::string>("fa"), std::optional<std::string>("ar"),
          std::optional<std::string>()}) {
      const std::string script = main_window_init_script(address, lang);
      std::size_t at = 0;
      const auto panel = read_global(script, "__KL_PANEL_URL", at);
      // The one value that does not come back exactly: the invalid byte 0xFF is replaced by
      // U+FFFD.
      if (address.back() == '\xff') {
        EXPECT_EQ(panel, "https://h.example/\uFFFD");
      } else {
        EXPECT_EQ(panel, address);
      }
      // A missing language is written as an empty string, so the global is defined either way.
      EXPECT_EQ(read_global(script, "__KL_BOOT_LANG", at), lang.value_or(""));
      // Everything after the last global must equal the fixed text, with nothing in between.
      EXPECT_EQ(std::string_view(script).substr(at), init_script_text());
    }
  }
}

TEST(MainWindowScript, ExactFormOfTheGeneratedLines) {
  EXPECT_TRUE(main_window_init_script("https://h.example/?a=1&b=2", std::nullopt)
                  .starts_with("window.__KL_PANEL_URL=\"https://h.example/?a=1&b=2\";\n"
                               "window.__KL_BOOT_LANG=\"\";\n"));
  // The fixed text follows the address directly: an extra window gets no boot language line.
  EXPECT_TRUE(extra_window_init_script("https://h.example/x")
                  .starts_with("window.__KL_PANEL_URL=\"https://h.example/x\";\n"
                               "// The shell's initialisation script"));
}

TEST(InitScript, CarriesThisBuildsFamilyDomain) {
  const auto script = init_script_text();
  EXPECT_NE(script.find(std::string("var FAMILY_DOMAIN = '") + build::FAMILY_DOMAIN + "';"),
            std::string_view::npos);
  // This covers the whole script, so an at sign in one of its comments would fail too.
  EXPECT_EQ(script.find('@'), std::string_view::npos) << "an unfilled build setting";
}

}  // namespace
}  // namespace kelto
