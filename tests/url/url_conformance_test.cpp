// The parser against the web-platform-tests conformance data, read from the shared folder
// beside the project at test time.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "url/url.hpp"

namespace {

using kelto::url::parse;
using kelto::url::Url;
using nlohmann::json;

json load(const std::string& name) {
  const std::string path = std::string(KELTO_SOURCE_DIR) + "/../shared/wpt/" + name;
  std::ifstream file(path);
  if (!file) {
    ADD_FAILURE() << "cannot open " << path;
    return json::array();
  }
  return json::parse(file);
}

std::string describe(const json& item) {
  std::ostringstream out;
  out << "input " << item["input"].dump();
  if (item.contains("base") && !item["base"].is_null()) out << " base " << item["base"].dump();
  return out.str();
}

std::string mismatches(const json& item) {
  std::optional<Url> base;
  if (item.contains("base") && !item["base"].is_null()) {
    base = parse(item["base"].get<std::string>());
    if (!base) return "base does not parse";
  }
  const auto url = parse(item["input"].get<std::string>(), base ? &*base : nullptr);
  const bool want_failure = item.value("failure", false);
  if (want_failure) return url ? "parsed as " + url->href() + ", want failure" : "";
  if (!url) return "failed, want " + item["href"].get<std::string>();
  std::string out;
  const std::pair<const char*, std::string> fields[] = {
      {"href", url->href()},         {"protocol", url->protocol()}, {"username", url->username()},
      {"password", url->password()}, {"host", url->host()},         {"hostname", url->hostname()},
      {"port", url->port()},         {"pathname", url->pathname()}, {"search", url->search()},
      {"hash", url->hash()},         {"origin", url->origin()},
  };
  for (const auto& [name, got] : fields) {
    if (!item.contains(name)) continue;
    const auto want = item[name].get<std::string>();
    if (got != want)
      out += std::string(" ") + name + " " + json(got).dump() + " want " + json(want).dump();
  }
  return out;
}

// Every case, special schemes and others alike, must match in each part the data gives.
TEST(UrlConformance, UrlTestData) {
  const json data = load("urltestdata.json");
  int checked = 0;
  for (const auto& item : data) {
    if (!item.is_object()) continue;
    ++checked;
    const std::string problem = mismatches(item);
    if (!problem.empty()) ADD_FAILURE() << describe(item) << ": " << problem;
  }
  EXPECT_GT(checked, 800);
}

// Hosts that ICU 72 (Unicode 15.0, Debian 12's) maps by an older UTS #46 table than the data:
// Unicode 15.1 maps U+1E9E to U+00DF and stopped taking IDNA2008's exceptions over, and 16.0
// ignores more default-ignorable code points. WebKitGTK uses the same ICU, so the engine treats
// these hosts exactly as this parser does.
const std::set<std::string> known_toascii_failures = {
    "look\u180Eout.net", "look\u206Bout.net", "\u04C0.com",     "\U0002F868.com",
    "\u2183.com",        "\u1E9E.com",        "\u1E9E.foo.com",
};

// toascii.json as the URL Standard's own tests apply it: the text as the host of an https URL.
TEST(UrlConformance, ToAscii) {
  const json data = load("toascii.json");
  int checked = 0;
  for (const auto& item : data) {
    if (!item.is_object()) continue;
    ++checked;
    const std::string input = item["input"].get<std::string>();
    const auto url = parse("https://" + input + "/x");
    std::string problem;
    if (item["output"].is_null()) {
      if (url) problem = "parsed as " + url->href() + ", want failure";
    } else if (!url) {
      problem = "failed, want " + item["output"].get<std::string>();
    } else if (url->hostname() != item["output"].get<std::string>() || url->pathname() != "/x") {
      problem = "gave " + url->href() + ", want host " + item["output"].get<std::string>();
    }
    if (!problem.empty() && !known_toascii_failures.contains(input)) {
      ADD_FAILURE() << json(input).dump() << ": " << problem;
    }
  }
  EXPECT_GT(checked, 50);
}

// percent-encoding.json: the UTF-8 column, as the query of a special URL.
TEST(UrlConformance, PercentEncoding) {
  const json data = load("percent-encoding.json");
  int checked = 0;
  for (const auto& item : data) {
    if (!item.is_object() || !item["output"].contains("utf-8")) continue;
    ++checked;
    const std::string input = item["input"].get<std::string>();
    const auto url = parse("https://doesnotmatter.invalid/?" + input + "#");
    ASSERT_TRUE(url) << json(input).dump();
    EXPECT_EQ(url->search(), "?" + item["output"]["utf-8"].get<std::string>())
        << json(input).dump();
  }
  EXPECT_GT(checked, 3);
}

}  // namespace
