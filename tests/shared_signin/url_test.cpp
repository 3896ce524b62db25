#include <gtest/gtest.h>

#include <kelto/build_config.hpp>

#include "shared-signin/src/url/pct_encode.hpp"
#include "shared-signin/src/url/safe_next_path.hpp"
#include "shared-signin/src/url/session_url.hpp"

namespace kelto::shared_signin {
namespace {

TEST(PctEncodeTest, Bytes) {
  struct Case {
    std::string text, encoded;
  };
  const Case cases[] = {
      {"a b/c", "a%20b%2Fc"},
      {"~-._", "~-._"},
      {"AZaz09", "AZaz09"},
      {"\xC3\xA9", "%C3%A9"},
      {"?&=#%+", "%3F%26%3D%23%25%2B"},
      {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(pct_encode(c.text), c.encoded) << c.text;
}

TEST(SafeNextPathTest, AlwaysOneLeadingSlash) {
  struct Case {
    std::string text, path;
  };
  const Case cases[] = {
      {"scheme://host/app/x?a=1#f", "/app/x?a=1#f"},
      {"host/app", "/app"},
      {"app", "/"},
      {"?q=1", "/?q=1"},
      {"#frag", "/#frag"},
      {"//other/x", "/other/x"},
      {"///x", "/x"},
      {"", "/"},
      {"  /x  ", "/x"},
      {"\xE2\x80\x83/x\xC2\xA0", "/x"},
      {"scheme://other//x", "/x"},
      {"https://h/a://b/c", "/a://b/c"},
      {"https://h?x=//y", "/?x=//y"},
      {"/", "/"},
      {"//", "/"},
      {"https://app.kelto.example/app/insurance-risk?standalone=1&sv=1.0.0.13",
       "/app/insurance-risk?standalone=1&sv=1.0.0.13"},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_next_path(c.text), c.path) << c.text;
}

TEST(SessionUrlTest, HandOffAddress) {
  EXPECT_EQ(
      session_url("https://s.example", "t k/1", "/app/insurance-risk?standalone=1&sv=1.0.0.13"),
      "https://s.example/api/sso/session?ticket=t%20k%2F1&next="
      "%2Fapp%2Finsurance-risk%3Fstandalone%3D1%26sv%3D1.0.0.13");
  EXPECT_EQ(session_url("T", "/"),
            std::string(kelto::build::SERVICE_BASE) + "/api/sso/session?ticket=T&next=%2F");
}

}  // namespace
}  // namespace kelto::shared_signin
