/*
 * Checks the page shown when a navigation fails, first its pieces and then the handler that shows
 * it. The title is escaped as HTML, the status becomes a line of error text, and the retry address
 * goes into the script as a string literal, so each value needs the escaping of its own place. The
 * installed handler builds that page from the status it receives and loads it into the view, which
 * is played here by a recording class.
 */
#include "main/gate_page.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "main_test_support.hpp"

namespace kelto {
namespace {

TEST(HtmlEscape, AmpersandFirstThenTheOthers) {
  const std::pair<std::string, std::string> cases[] = {
      {"Insurance & Risk", "Insurance &amp; Risk"},
      {"<b>\"x\"</b>", "&lt;b&gt;&quot;x&quot;&lt;/b&gt;"},
      {"&lt;", "&amp;lt;"},
      {"it's", "it's"},
      {"", ""},
      {"بیمه و مدیریتِ ریسک", "بیمه و مدیریتِ ریسک"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(html_escape(in), out);
}

TEST(GateErrorText, StatusAsSignedDecimal) {
  EXPECT_EQ(gate_error_text(13), "کدِ خطا · error 13");
  EXPECT_EQ(gate_error_text(0), "کدِ خطا · error 0");
  // Written as a subtraction because 2147483648 does not fit in an int, so the lowest value has no
  // direct literal.
  EXPECT_EQ(gate_error_text(-2147483647 - 1), "کدِ خطا · error -2147483648");
  // Pins the UTF-8 bytes of the prefix: seven two-byte characters and nine ASCII ones give 14 + 9
  // = 23.
  EXPECT_EQ(std::string("کدِ خطا · error ").size(), 23u);
}

// The text of the page's script element.
std::string script_of(const std::string& page) {
  const auto open = page.find("<script>");
  const auto close = page.find("</script>");
  // EXPECT, not ASSERT, because the fatal form can only be used in functions that return void.
  EXPECT_NE(open, std::string::npos);
  EXPECT_NE(close, std::string::npos);
  EXPECT_EQ(page.find("</script>", close + 1), std::string::npos) << "a second script end";
  return page.substr(open, close - open);
}

TEST(GatePage, HolesFilledAndEscaped) {
  const std::string page = build_gate_page("Insurance & Risk", 13, build::BUILTIN_PANEL_URL);
  EXPECT_NE(page.find("<title>Insurance &amp; Risk</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>Insurance &amp; Risk</h1>"), std::string::npos);
  EXPECT_NE(page.find("<small>کدِ خطا · error 13</small>"), std::string::npos);
  // The retry address keeps its ampersand as it is: it is a script string, not HTML.
  EXPECT_NE(script_of(page).find(std::string("var U = \"") + build::BUILTIN_PANEL_URL + "\";"),
            std::string::npos);
  EXPECT_NE(page.find("setInterval(go, 10000)"), std::string::npos);
  EXPECT_NE(page.find("<button id=\"r\">دوباره بکوش · Retry</button>"), std::string::npos);
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n<html lang=\"fa\" dir=\"rtl\">"));
  // No placeholder may be left when the values themselves contain none.
  EXPECT_EQ(page.find("{{"), std::string::npos);
}

TEST(GatePage, HostileValuesCannotEndTheScriptOrRefillHoles) {
  // The address carries a quote, a script end, a backslash and a placeholder, and the title
  // carries another placeholder. Filled-in values must not be scanned again for holes.
  const std::string start = "https://h.example/\"</script><script>alert(1)//\\{{title}}";
  const std::string title = "<script>{{error}}</script>\"";
  const std::string page = build_gate_page(title, 7, start);
  const std::string script = script_of(page);
  std::smatch m;
  // The lazy match stops at the first quote and semicolon without a backslash in front. The group
  // keeps both quotes, so it can be parsed as a JSON string and compared with the original
  // address.
  ASSERT_TRUE(std::regex_search(script, m, std::regex(R"(var U = (".*?[^\\]");)")));
  EXPECT_EQ(nlohmann::json::parse(m[1].str()).get<std::string>(), start);
  EXPECT_NE(page.find("<title>&lt;script&gt;{{error}}&lt;/script&gt;&quot;</title>"),
            std::string::npos);
  EXPECT_EQ(page.find("<small>kelto"), std::string::npos);
  EXPECT_NE(page.find("<small>کدِ خطا · error 7</small>"), std::string::npos);
}

// A web view that records what was shown in it.
class RecordingView final : public platform::WebView {
 public:
  std::string_view label() const override { return "main"; }
  platform::Result<url::Url> url() const override { return platform::fail("none"); }
  platform::Result<void> navigate(const url::Url&) override { return {}; }
  platform::Result<void> clear_browsing_data() override { return {}; }
  platform::Result<void> load_alternate_html(std::string html) override {
    // Recorded before the failure is reported, so a failed load still counts as an attempt.
    shown.push_back(std::move(html));
    if (fail_loads) return platform::fail("cannot load");
    return {};
  }
  void add_navigation_failed_handler(platform::NavigationFailedHandler handler) override {
    handlers.push_back(std::move(handler));
  }
  bool fail(std::int32_t status) {
    // Handlers are asked in the order they were added, and the first to return true ends the
    // search. False means that none took the failure.
    for (auto& h : handlers) {
      if (h({"https://x.example/", status})) return true;
    }
    return false;
  }
  std::vector<std::string> shown;
  std::vector<platform::NavigationFailedHandler> handlers;
  bool fail_loads = false;
};

TEST(GatePageHandler, EveryFailureButCancellationShowsThePage) {
  RecordingView view;
  install_gate_page_handler(view, "T", "https://start.example/");
  ASSERT_EQ(view.handlers.size(), 1u);
  // Status 14, the cancellation, is left out and tested below. Zero and negative values show the
  // page like the others.
  for (std::int32_t status : {0, 6, 7, 12, 13, 16, 18, -1}) {
    view.shown.clear();
    EXPECT_TRUE(view.fail(status));
    ASSERT_EQ(view.shown.size(), 1u) << status;
    EXPECT_EQ(view.shown.front(), build_gate_page("T", status, "https://start.example/"));
  }
  view.shown.clear();
  // Cancelled: nothing shown, and no engine error page either.
  EXPECT_TRUE(view.fail(14));
  EXPECT_TRUE(view.shown.empty());
  view.fail_loads = true;
  // The handler still claims the failure when its own page cannot be loaded.
  EXPECT_TRUE(view.fail(13));
}

}  // namespace
}  // namespace kelto
