#include "config/url_pattern.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

namespace kelto::config {
namespace {

struct Compiled {
  const char* source;
  const char* scheme;
  const char* host;
  bool any_subdomain;
  std::optional<std::uint16_t> port;
};

TEST(UrlPattern, CompilesSchemeAndHost) {
  const Compiled cases[] = {
      {"https://app.kelto.example", "https", "app.kelto.example", false, std::nullopt},
      {"https://app.kelto.example/", "https", "app.kelto.example", false, std::nullopt},
      {"https://app.kelto.example/?#", "https", "app.kelto.example", false, std::nullopt},
      {"https://app.kelto.example/?*#*", "https", "app.kelto.example", false, std::nullopt},
      {"HTTPS://App.Kelto.Example", "https", "app.kelto.example", false, std::nullopt},
      {"https://*.kelto.example", "https", "kelto.example", true, std::nullopt},
      {"https://app.kelto.example:443", "https", "app.kelto.example", false, std::nullopt},
      {"https://app.kelto.example:", "https", "app.kelto.example", false, std::nullopt},
      {"https://app.kelto.example:8443", "https", "app.kelto.example", false, 8443},
      {"http://127.0.0.1:8080", "http", "127.0.0.1", false, 8080},
      {"http://[\\:\\:1]/", "http", "[::1]", false, std::nullopt},
      {"foo://bar", "foo", "bar", false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto p = UrlPattern::compile(c.source);
    ASSERT_TRUE(p.has_value()) << c.source << ": " << p.error();
    EXPECT_EQ(p->source(), c.source);
    EXPECT_EQ(p->scheme(), c.scheme) << c.source;
    EXPECT_EQ(p->host(), c.host) << c.source;
    EXPECT_EQ(p->any_subdomain(), c.any_subdomain) << c.source;
    EXPECT_EQ(p->port(), c.port) << c.source;
  }
}

TEST(UrlPattern, RefusesWhatItCannotMean) {
  const char* const cases[] = {
      "",                                // nothing
      "app.kelto.example",               // no scheme
      "https:app.kelto.example",         // no "//"
      "https://",                        // no host
      "1https://x.example",              // bad scheme
      "https://app.kelto.example/app",   // a path
      "https://app.kelto.example?x=1",   // a query
      "https://app.kelto.example#top",   // a fragment
      "https://user@app.kelto.example",  // user info
      "https://a.*.kelto.example",       // a wildcard not in front
      "https://*kelto.example",          // a wildcard without its dot
      "https://*.",                      // a wildcard with nothing after
      "https://{sub.}?kelto.example",    // groups
      "https://(sub.)?kelto.example",
      "https://app.kelto.example:port",   // a named group in the port
      "https://app.kelto.example:99999",  // port out of range
      "https://app.kelto.example\\/x",    // an escaped delimiter in the host
      "https://app kelto.example",        // a forbidden host character
      "https://app.kelto.example\\",      // a dangling escape
  };
  for (const char* source : cases) {
    EXPECT_FALSE(UrlPattern::compile(source).has_value()) << '"' << source << '"';
  }
}

struct Match {
  const char* pattern;
  const char* address;
  bool matches;
};

TEST(UrlPattern, MatchesAddresses) {
  const Match cases[] = {
      {"https://app.kelto.example", "https://app.kelto.example/", true},
      {"https://app.kelto.example", "https://app.kelto.example/any/path?q=1#f", true},
      {"https://app.kelto.example", "https://APP.kelto.example/", true},
      {"https://app.kelto.example", "https://app.kelto.example:443/", true},
      {"https://app.kelto.example", "https://user:pw@app.kelto.example/", true},
      {"https://app.kelto.example", "https://app.kelto.example:8443/", false},
      {"https://app.kelto.example", "https://app.kelto.example:80/", false},
      {"https://app.kelto.example", "http://app.kelto.example/", false},
      {"https://app.kelto.example", "wss://app.kelto.example/", false},
      {"https://app.kelto.example", "https://app.kelto.example./", false},
      {"https://app.kelto.example", "https://x.app.kelto.example/", false},
      {"https://app.kelto.example", "https://app.kelto.example.evil.test/", false},
      {"https://app.kelto.example:8443", "https://app.kelto.example:8443/", true},
      {"https://app.kelto.example:8443", "https://app.kelto.example/", false},
      {"https://*.kelto.example", "https://app.kelto.example/", true},
      {"https://*.kelto.example", "https://a.b.kelto.example/", true},
      {"https://*.kelto.example", "https://kelto.example/", false},
      {"https://*.kelto.example", "https://..kelto.example/", false},
      {"https://*.kelto.example", "https://a..kelto.example/", false},
      {"https://*.kelto.example", "https://.a.kelto.example/", false},
      {"https://*.kelto.example", "https://a..b.kelto.example/", false},
      {"https://*.kelto.example", "https://evilkelto.example/", false},
      {"https://*.kelto.example", "https://app.kelto.example:8443/", false},
      {"https://*.kelto.example", "http://app.kelto.example/", false},
      {"https://*.kelto.example", "https://kelto.example.evil.test/", false},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/x", true},
      {"http://127.0.0.1:8080", "http://127.0.0.1/", false},
  };
  for (const auto& c : cases) {
    const auto p = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(p.has_value()) << c.pattern;
    const auto u = url::parse(c.address);
    ASSERT_TRUE(u.has_value()) << c.address;
    EXPECT_EQ(p->matches(*u), c.matches) << c.pattern << " vs " << c.address;
  }
}

// The conformance data holds a few lone UTF-16 surrogate escapes on purpose; the JSON reader
// refuses those, so they are read as U+FFFD (which no URL host accepts either).
std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto code_at = [&](std::size_t i) -> int {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::stoi(text.substr(i + 2, 4), nullptr, 16);
  };
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    const int code = code_at(i);
    if (code < 0) {  // another escape: copy it whole
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    const bool high = code >= 0xD800 && code <= 0xDBFF;
    const bool low = code >= 0xDC00 && code <= 0xDFFF;
    const int next = code_at(i + 6);
    if (high && next >= 0xDC00 && next <= 0xDFFF) {
      out.append(text, i, 12);
      i += 12;
    } else if (high || low) {
      out += "\\ufffd";
      i += 6;
    } else {
      out.append(text, i, 6);
      i += 6;
    }
  }
  return out;
}

// Only patterns made of a scheme and a host (with an optional port and "/") are in this
// compiler's reach; user info, groups and wildcards other than a leading "*." are not.
bool in_subset(const std::string& pattern) {
  static const std::regex shape(R"(^[A-Za-z][A-Za-z0-9+.\-]*://([^/?#]*)/?$)");
  std::smatch m;
  if (!std::regex_match(pattern, m, shape)) return false;
  std::string authority = m[1];
  if (authority.starts_with("*.")) authority.erase(0, 2);
  static const std::regex syntax(R"((^|[^\\])([@(){}*+?]|:[A-Za-z_$]))");
  return !std::regex_search(authority, syntax);
}

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out += s[i];
  }
  return out;
}

TEST(UrlPattern, AgreesWithConformanceData) {
  std::ifstream in(KELTO_SOURCE_DIR "/../shared/wpt/urlpatterntestdata.json");
  ASSERT_TRUE(in) << "conformance data missing";
  std::stringstream buffer;
  buffer << in.rdbuf();
  const auto data = nlohmann::json::parse(replace_lone_surrogates(buffer.str()));

  int relevant = 0;
  for (const auto& c : data) {
    const auto& pattern = c.value("pattern", nlohmann::json::array());
    if (pattern.size() != 1 || !pattern[0].is_string()) continue;
    const std::string source = pattern[0];
    if (!in_subset(source)) continue;
    ++relevant;
    SCOPED_TRACE(source);

    const auto compiled = UrlPattern::compile(source);
    if (c["expected_obj"] == "error") {
      EXPECT_FALSE(compiled.has_value());
      continue;
    }
    ASSERT_TRUE(compiled.has_value()) << compiled.error();
    const auto& obj = c["expected_obj"];
    EXPECT_EQ(compiled->scheme(), obj.value("protocol", ""));
    EXPECT_EQ(compiled->host(), unescape(obj.value("hostname", "")));
    const auto port = compiled->port() ? std::to_string(*compiled->port()) : std::string();
    EXPECT_EQ(port, obj.value("port", ""));
    // The data's pathname "/" is read here as "*" (a path of "/" means any path); the inputs
    // below only use the path "/", so the match results compare as they are.
    for (const auto& input : c.value("inputs", nlohmann::json::array())) {
      if (!input.is_string()) continue;
      const auto address = url::parse(input.get<std::string>());
      const bool matched = address.has_value() && compiled->matches(*address);
      EXPECT_EQ(matched, !c["expected_match"].is_null()) << input;
    }
  }
  // The data holds several such patterns; none found would mean the filter above is broken.
  EXPECT_GE(relevant, 5);
}

}  // namespace
}  // namespace kelto::config
