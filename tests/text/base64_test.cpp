#include "text/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base64_encode.hpp"

namespace kelto::text {
namespace {

using test::base64;

TEST(DecodeBase64Chunk, AgreesWithAPlainEncoderOnLongMixedText) {
  std::string raw;
  for (int round = 0; round < 40; ++round) {
    for (int b = 0; b < 256; ++b) raw += static_cast<char>((b * 7 + round) & 0xff);
  }
  // White space at odd places breaks up the groups of four; the '=' ends it all.
  std::string encoded = base64(raw);
  std::string mixed;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (i % 57 == 5) mixed += "\r\n";
    if (i % 13 == 2) mixed += '\t';
    if (i % 31 == 30) mixed += ' ';
    mixed += encoded[i];
  }
  EXPECT_EQ(decode_base64_chunk(mixed), raw);
  EXPECT_EQ(decode_base64_chunk(mixed + "=-not base64"), raw);
}

TEST(DecodeBase64Chunk, FollowsTheChunkRules) {
  struct Case {
    std::string data;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"QUJD", "ABC"},
      {"QUI=", "AB"},
      {"QQ", "A"},
      {"Q", ""},
      {"", ""},
      {"QU JD", "ABC"},
      {"QUJD\r\n", "ABC"},
      {"\tQ\nU\rJ D", "ABC"},
      {"QUJD=!!", "ABC"},
      {"=QUJD", ""},
      {"QUJDQUJD", "ABCABC"},
      {"QUJ", "AB"},
      {"QUJ/", "AB\x7f"},
      // Non-zero leftover bits are accepted and dropped.
      {"QR", "A"},
      {"+/+/", std::string("\xfb\xff\xbf", 3)},
      // The same rules where whole groups are decoded eight characters at a time.
      {"QUJDQUJDQUJD", "ABCABCABC"},
      {"QUJDQU=DQUJDQUJD", "ABCA"},
      {"QUJDQUJDQUJDQU JDQUJD", "ABCABCABCABCABC"},
      {"QUJDQUJDQUJDQUJ-QUJD", std::nullopt},
      {"QUJDQUJDQUJDQUJDQUJ", "ABCABCABCABCAB"},
      {"QUJD-", std::nullopt},
      {"QUJD_", std::nullopt},
      {"QU!D", std::nullopt},
      {std::string("QU\0D", 4), std::nullopt},
      {"QUJD\x80", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64_chunk(c.data), c.bytes) << c.data;
}

}  // namespace
}  // namespace kelto::text
