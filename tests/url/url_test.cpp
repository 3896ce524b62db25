// What the shell's host checks rely on beyond the conformance data: the accessors that the data
// does not show, bad bytes, and the search setter.
#include "url/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using kelto::url::HostKind;
using kelto::url::parse;

TEST(UrlParse, HostKindAndPortNumber) {
  struct Case {
    const char* input;
    HostKind kind;
    std::optional<std::uint16_t> port;
    const char* hostname;
  };
  const Case cases[] = {
      {"https://App.Kelto.Example/app", HostKind::Domain, std::nullopt, "app.kelto.example"},
      {"https://app.kelto.example:443/", HostKind::Domain, std::nullopt, "app.kelto.example"},
      {"https://app.kelto.example:8443/", HostKind::Domain, 8443, "app.kelto.example"},
      {"http://0x7f.1:80/", HostKind::IPv4, std::nullopt, "127.0.0.1"},
      {"wss://[::FFFF:192.0.2.1]:1/", HostKind::IPv6, 1, "[::ffff:c000:201]"},
      {"foo://Some%20Host:0/", HostKind::Opaque, 0, "Some%20Host"},
      {"foo:///path", HostKind::Empty, std::nullopt, ""},
      {"file:///etc/hosts", HostKind::Empty, std::nullopt, ""},
      {"mailto:someone@kelto.example", HostKind::None, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto url = parse(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->host_kind(), c.kind) << c.input;
    EXPECT_EQ(url->has_host(), c.kind != HostKind::None) << c.input;
    EXPECT_EQ(url->port_number(), c.port) << c.input;
    EXPECT_EQ(url->hostname(), c.hostname) << c.input;
  }
}

TEST(UrlParse, SchemeIsLowerCaseAndSpecialness) {
  const auto url = parse("HTTPS://APP.KELTO.EXAMPLE");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_TRUE(url->is_special());
  EXPECT_EQ(url->href(), "https://app.kelto.example/");
  EXPECT_FALSE(parse("kelto-ipc://localhost/x")->is_special());
}

TEST(UrlParse, QueryAbsentDiffersFromEmpty) {
  EXPECT_EQ(parse("https://h/p")->query(), std::nullopt);
  EXPECT_EQ(parse("https://h/p?")->query(), std::string());
  EXPECT_EQ(parse("https://h/p?")->search(), "");
  EXPECT_EQ(parse("https://h/p?a=1")->query(), std::string("a=1"));
  EXPECT_EQ(parse("https://h/p#")->fragment(), std::string());
}

TEST(UrlParse, RelativeToThePanelAddress) {
  const auto base = parse("https://app.kelto.example/app/insurance-risk?standalone=1&sv=1.0.0.13");
  ASSERT_TRUE(base);
  const std::pair<const char*, const char*> cases[] = {
      {"launcher", "https://app.kelto.example/app/launcher"},
      {"/", "https://app.kelto.example/"},
      {"?klb=1", "https://app.kelto.example/app/insurance-risk?klb=1"},
      {"//rimo.example/x", "https://rimo.example/x"},
      {"../../../..", "https://app.kelto.example/"},
  };
  for (const auto& [input, href] : cases) {
    const auto url = parse(input, &*base);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(url->href(), href) << input;
  }
  EXPECT_FALSE(parse("launcher"));
}

// Bytes that are not UTF-8 read as U+FFFD: escaped in a path, refused in a domain.
TEST(UrlParse, BadBytes) {
  const std::string nul_in_path("https://h/a\0b", 13);
  EXPECT_EQ(parse(nul_in_path)->pathname(), "/a%00b");
  EXPECT_FALSE(parse(std::string("https://a\0b/", 12)));
  EXPECT_EQ(parse("https://h/\xFF\xC3")->pathname(), "/%EF%BF%BD%EF%BF%BD");
  EXPECT_FALSE(parse("https://\xC3(/"));
  EXPECT_FALSE(parse("https://%C3(/"));
  EXPECT_FALSE(parse(""));
  EXPECT_FALSE(parse(std::string(1, '\0')));
}

TEST(UrlParse, HugeInputs) {
  const std::string long_path = "https://h/" + std::string(1 << 20, 'a');
  EXPECT_EQ(parse(long_path)->pathname().size(), (1u << 20) + 1);
  const std::string deep = "https://h" + std::string(100000, '/') + "x";
  EXPECT_TRUE(parse(deep));
  const std::string long_host = "https://" + std::string(100000, '\xC3') + "/";
  EXPECT_FALSE(parse(long_host));
  const std::string idn_host = "https://" + std::string(300, 'a') + "\xC3\xA9/";
  ASSERT_TRUE(parse(idn_host));
  EXPECT_TRUE(parse(idn_host)->hostname().starts_with("xn--"));
  // Past ICU's Punycode limit (about 1000 code points a label) the engine refuses the host too.
  EXPECT_FALSE(parse("https://" + std::string(3000, 'a') + "\xC3\xA9/"));
  EXPECT_FALSE(parse("https://h:" + std::string(5000, '9') + "/"));
  EXPECT_EQ(parse("https://h:" + std::string(5000, '0') + "8/")->port_number(), 8);
}

TEST(UrlParse, Origins) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://app.kelto.example:443/x", "https://app.kelto.example"},
      {"https://app.kelto.example:8443/x", "https://app.kelto.example:8443"},
      {"file:///tmp/x", "null"},
      {"data:text/html,x", "null"},
      {"blob:https://app.kelto.example/uuid", "https://app.kelto.example"},
      {"blob:data:x", "null"},
  };
  for (const auto& [input, origin] : cases) EXPECT_EQ(parse(input)->origin(), origin) << input;
}

TEST(UrlSetSearch, Cases) {
  struct Case {
    const char* start;
    const char* value;
    const char* href;
  };
  const Case cases[] = {
      {"https://h/p?old#f", "klb=1", "https://h/p?klb=1#f"},
      {"https://h/p?old", "?klb=1", "https://h/p?klb=1"},
      {"https://h/p?old", "", "https://h/p"},
      {"https://h/p", "??x", "https://h/p??x"},
      {"https://h/p", "a b'\"#<>", "https://h/p?a%20b%27%22%23%3C%3E"},
      {"foo://h/p", "a'", "foo://h/p?a'"},
      {"https://h/p", "\t\nk\r=1", "https://h/p?k=1"},
      {"mailto:x", "y", "mailto:x?y"},
  };
  for (const auto& c : cases) {
    auto url = parse(c.start);
    ASSERT_TRUE(url) << c.start;
    url->set_search(c.value);
    EXPECT_EQ(url->href(), c.href) << c.start << " + " << c.value;
  }
}

TEST(DomainToAscii, LenientAndStrict) {
  using kelto::url::domain_to_ascii;
  EXPECT_EQ(domain_to_ascii("App.Kelto.EXAMPLE"), "app.kelto.example");
  EXPECT_EQ(domain_to_ascii("b\xC3\xBC"
                            "cher.example"),
            "xn--bcher-kva.example");
  EXPECT_EQ(domain_to_ascii("-x.\xC3\x9F"), "-x.xn--zca");
  EXPECT_EQ(domain_to_ascii("-x.\xC3\x9F", true), std::nullopt);
  EXPECT_EQ(domain_to_ascii("a_b.example", true), std::nullopt);
  EXPECT_EQ(domain_to_ascii("a_b.example"), "a_b.example");
  EXPECT_EQ(domain_to_ascii(""), std::nullopt);
  EXPECT_EQ(domain_to_ascii("\xC2\xAD"), std::nullopt);  // maps to nothing
  EXPECT_EQ(domain_to_ascii("\xEF\xBF\xBD.com"), std::nullopt);
}

// Long names go to ICU in pieces of whole labels; the answer must not depend on where the
// pieces are cut, including the Bidi Rule that one right-to-left label imposes on all others.
TEST(DomainToAscii, LongNamesInPieces) {
  using kelto::url::domain_to_ascii;
  std::string name, want;
  for (int i = 0; i < 3000; ++i) {
    name +=
        "B\xC3\xBC"
        "cher.";
    want += "xn--bcher-kva.";
  }
  EXPECT_EQ(domain_to_ascii(name + "example"), want + "example");

  const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";  // an RTL label
  std::string filler;
  for (int i = 0; i < 2000; ++i) filler += "\xC3\xA9.";
  // "1a" breaks the Bidi Rule, which applies only once the name holds a right-to-left label,
  // even one thousands of bytes away.
  EXPECT_TRUE(domain_to_ascii(filler + "1a"));
  EXPECT_FALSE(domain_to_ascii(hebrew + "." + filler + "1a"));
  EXPECT_FALSE(domain_to_ascii("1a." + filler + hebrew));
  const auto mixed = domain_to_ascii(hebrew + "." + filler + "a");
  ASSERT_TRUE(mixed);
  EXPECT_TRUE(mixed->starts_with("xn--")) << mixed->substr(0, 20);
  EXPECT_TRUE(mixed->ends_with(".xn--9ca.a"));
  // Empty labels across a cut stay where they were.
  EXPECT_EQ(
      domain_to_ascii(filler + ".." + filler + "z").value_or("").find("..") != std::string::npos,
      true);
  // The text after the last cut may be one long label.
  EXPECT_FALSE(domain_to_ascii(filler + std::string(5000, 'a') + "\xC3\xA9"));
}

}  // namespace
