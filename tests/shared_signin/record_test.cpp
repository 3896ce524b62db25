/*
 * Pins down which records are valid, how one is written as JSON and which texts read back as one.
 * Writer and reader are first checked apart against literal texts, then joined in a round trip.
 * The reader applies the id and token rules too, so well-formed JSON can still give no record. The
 * last test covers the millisecond clock used for the times.
 */
#include "shared-signin/src/record.hpp"

#include <gtest/gtest.h>

#include "shared-signin/src/clock.hpp"

namespace kelto::shared_signin {
namespace {

const std::string TOKEN = "abcDEF0123456789";  // 16 bytes

TEST(RecordRulesTest, UserIdAndToken) {
  struct Case {
    std::string user_id;
    std::string token;
    bool ok;
  };
  // The refused tokens with a space or a two-byte letter are 17 and 18 bytes long, so the
  // character fails them and not the length, whose limits are 16 and 4096.
  const Case cases[] = {
      {"u1", TOKEN, true},
      {std::string(63, 'a') + "-", TOKEN, true},
      {"a-b_" + std::string(60, 'Z'), TOKEN, true},  // 64 bytes
      {std::string(65, 'a'), TOKEN, false},
      {"", TOKEN, false},
      {"a.b", TOKEN, false},
      {"a b", TOKEN, false},
      {"u", std::string(15, 'x'), false},
      {"u", std::string(4096, 'x'), true},
      {"u", std::string(4097, 'x'), false},
      {"u", "+-./=_~abcdefghij", true},
      {"u", "abcdefghijklmno p", false},
      {"u", "abcdefghijklmnop\xC3\xA9", false},
  };
  for (const auto& c : cases) {
    // Version 1 and a zero time are fixed, which leaves the id and the token to decide the
    // verdict.
    const SharedRecord record{1, c.user_id, c.token, 0};
    EXPECT_EQ(record_rules_ok(record), c.ok) << c.user_id << " / " << c.token.size();
    EXPECT_EQ(new_shared_record(c.user_id, c.token).has_value(), c.ok) << c.user_id;
  }
  // The character check ignores length, so empty text passes it, though the record rules refuse
  // short tokens.
  EXPECT_TRUE(token_charset_ok(""));
  EXPECT_FALSE(record_rules_ok(SharedRecord{2, "u", TOKEN, 0}));
}

TEST(RecordRulesTest, NewRecordIsStampedNow) {
  // Taken before the record is made, so that its time must lie between two clock readings, both
  // ends included.
  const auto before = now_ms();
  const auto record = new_shared_record("user-7", TOKEN);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->v, 1);
  EXPECT_EQ(record->user_id, "user-7");
  EXPECT_EQ(record->refresh_token, TOKEN);
  EXPECT_GE(record->updated_at, before);
  EXPECT_LE(record->updated_at, now_ms());
}

TEST(RecordTextTest, ExactBytes) {
  EXPECT_EQ(
      record_to_json(SharedRecord{1, "u-1", "a/b+c=d~e.f_g-hij", 1767225600123}),
      R"({"v":1,"user_id":"u-1","refresh_token":"a/b+c=d~e.f_g-hij","updated_at":1767225600123})");
  EXPECT_EQ(record_to_json(SharedRecord{1, "u", TOKEN, -5}),
            R"({"v":1,"user_id":"u","refresh_token":"abcDEF0123456789","updated_at":-5})");
  const SharedRecord record{1, "abc", TOKEN, 42};
  // The fixed keys, quotes and punctuation take 53 bytes; with a 3-byte id, the 16-byte token and
  // the 2 digits of 42 that makes 74.
  EXPECT_EQ(record_to_json(record).size(), 53u + 3 + TOKEN.size() + 2);
  // Escaping for texts that the rules would refuse, and no text at all for non-UTF-8.
  EXPECT_EQ(record_to_json(SharedRecord{1, "a\"\\\n\x01", "t", 0}),
            R"({"v":1,"user_id":"a\"\\\n\u0001","refresh_token":"t","updated_at":0})");
  EXPECT_EQ(record_to_json(SharedRecord{1, "\xFF", "t", 0}), "");
}

TEST(RecordTextTest, RoundTrip) {
  const SharedRecord record{1, "user_9", std::string(4096, 'k'), 1767225600123};
  // The reader returns an optional, and an empty one is unequal to a plain record, so a refused
  // text fails here. The token has the greatest length allowed.
  EXPECT_EQ(record_from_json(record_to_json(record)), record);
}

TEST(RecordReaderTest, AcceptedAndRefusedTexts) {
  const std::string t = "\"" + TOKEN + "\"";
  struct Case {
    std::string text;
    std::optional<std::int64_t> updated_at;  // nothing: no record
  };
  // Objects need no fixed key order and may hold unknown keys, even repeated ones; a repeated
  // version or time refuses the text. Arrays hold version, id, token and optionally the time, so 3
  // or 4 elements. A missing time reads as 0, but one that is present must be an integer that fits
  // 64 signed bits: 9223372036854775807 is kept, one more is refused. JSON white space may
  // surround the value; a form feed or a byte order mark may not.
  const Case cases[] = {
      {R"({"v":1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":7})", 7},
      {R"({"updated_at":7,"refresh_token":)" + t + R"(,"user_id":"u","v":1})", 7},
      {R"({"v":1,"user_id":"u","refresh_token":)" + t + "}", 0},
      {R"({"x":{"v":2,"user_id":[1,{"a":null}]},"v":1,"user_id":"u","refresh_token":)" + t +
           R"(,"y":[true,1.5,"s"],"updated_at":-3})",
       -3},
      {R"({"v":1,"v":1,"user_id":"u","refresh_token":)" + t + "}", std::nullopt},
      {R"({"z":1,"z":2,"v":1,"user_id":"u","refresh_token":)" + t + "}", 0},
      {R"({"v":1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":1,"updated_at":1})",
       std::nullopt},
      {R"({"v":1,"user\u005fid":"u","refresh_token":)" + t + "}", 0},  // unescaped key
      {"[1,\"u\"," + t + ",9]", 9},
      {"[1,\"u\"," + t + "]", 0},
      {"[1,\"u\"]", std::nullopt},
      {"[1,\"u\"," + t + ",9,10]", std::nullopt},
      {"[1,\"u\"," + t + ",[9]]", std::nullopt},
      {"[[1],\"u\"," + t + "]", std::nullopt},
      {R"({"v":2,"user_id":"u","refresh_token":)" + t + "}", std::nullopt},
      {R"({"v":1.0,"user_id":"u","refresh_token":)" + t + "}", std::nullopt},
      {R"({"v":-1,"user_id":"u","refresh_token":)" + t + "}", std::nullopt},
      {R"({"v":256,"user_id":"u","refresh_token":)" + t + "}", std::nullopt},
      {R"({"user_id":"u","refresh_token":)" + t + "}", std::nullopt},
      {R"({"v":1,"refresh_token":)" + t + "}", std::nullopt},
      {R"({"v":1,"user_id":"u"})", std::nullopt},
      {R"({"v":1,"user_id":7,"refresh_token":)" + t + "}", std::nullopt},
      {R"({"v":1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":"7"})", std::nullopt},
      {R"({"v":1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":1.5})", std::nullopt},
      {R"({"v":1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":9223372036854775807})",
       INT64_MAX},
      {R"({"v":1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":9223372036854775808})",
       std::nullopt},
      {R"({"v":1,"user_id":"u","refresh_token":)" + t + R"(,"updated_at":-9223372036854775808})",
       INT64_MIN},
      {R"({"v":1,"user_id":{},"refresh_token":)" + t + "}", std::nullopt},
      {" \t\r\n[1,\"u\"," + t + "] \n\t\r", 0},
      {"[1,\"u\"," + t + "] x", std::nullopt},
      {"[1,\"u\"," + t + "][1,\"u\"," + t + "]", std::nullopt},
      {"[1,\"u\"," + t + "]\f", std::nullopt},
      {"\xEF\xBB\xBF[1,\"u\"," + t + "]", std::nullopt},
      {R"({"v":1,"user_id":"u.x","refresh_token":)" + t + "}", std::nullopt},
      {R"({"v":1,"user_id":"u","refresh_token":"short"})", std::nullopt},
      {"\"text\"", std::nullopt},
      {"1", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
      {"{", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto record = record_from_json(c.text);
    // Stops at the first mismatch, because the expected time is dereferenced below and is there
    // only when a record was expected.
    ASSERT_EQ(record.has_value(), c.updated_at.has_value()) << c.text;
    if (record) {
      EXPECT_EQ(record->user_id, "u") << c.text;
      EXPECT_EQ(record->refresh_token, TOKEN) << c.text;
      EXPECT_EQ(record->updated_at, *c.updated_at) << c.text;
    }
  }
}

TEST(ClockTest, BeforeTheEpochIsZero) {
  using namespace std::chrono;
  EXPECT_EQ(unix_ms(system_clock::time_point(-seconds(1))), 0);
  // 1,500,999 microseconds are 1500.999 milliseconds; the fraction is dropped, not rounded.
  EXPECT_EQ(unix_ms(system_clock::time_point(microseconds(1'500'999))), 1500);
  EXPECT_GT(now_ms(), 1'700'000'000'000);
}

}  // namespace
}  // namespace kelto::shared_signin
