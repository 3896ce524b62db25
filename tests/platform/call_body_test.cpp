// Call bodies from bytes to command and arguments: the values agree with nlohmann's own parser
// (the reference the commands were written against), the nesting bound holds on every path,
// and a deep page payload cannot reach the recursive copies behind the parser.
#include "platform/call_body.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"

namespace kelto::platform {
namespace {

using nlohmann::json;

constexpr std::string_view k_bom = "\xEF\xBB\xBF";
const std::string k_too_deep = "the call body nests deeper than 512 levels";

// {"cmd":"c","args":{"v":<value>}}
std::string body_with(std::string_view value) {
  return std::string(R"({"cmd":"c","args":{"v":)") + std::string(value) + "}}";
}

// `levels` arrays, one in the other, around `inner`.
std::string nested(std::size_t levels, std::string_view inner = "") {
  return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

TEST(CallBodyParse, ValuesAgreeWithNlohmann) {
  // Corners where parsers tend to differ; each body is judged by nlohmann and must come out
  // the same here: the same value (type included) or the plain "not JSON" refusal.
  const std::string values[] = {
      "0",
      "-0",
      "-0.0",
      "1.0",
      "1e2",
      "1E400",
      "-1E400",
      "1e-400",
      "4.9e-324",
      "9223372036854775807",
      "9223372036854775808",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "123456789012345678901234567890",
      "0.1e-999999",
      "01",
      "1.",
      ".5",
      "+1",
      "NaN",
      R"("\ud800")",
      R"("\udc00")",
      R"("\ud800\udc00")",
      R"("\u0000")",
      R"("é€𐀀")",
      "\"\xff\"",
      "\"\xc3\"",
      "\"\x01\"",
      R"("\x")",
      R"({"a":1,"a":2})",
      "[1,]",
      "[1 2]",
      "{\"a\" 1}",
      "true",
      "tru",
      "null",
      "nul",
      R"({"":[{}]})",
      "[" + std::string(3000, ' ') + "]",
  };
  for (const std::string& value : values) {
    for (const std::string& body :
         {body_with(value), std::string(k_bom) + body_with(value), body_with(value) + " \n"}) {
      SCOPED_TRACE(body.substr(0, 60));
      json reference = json::parse(body, nullptr, false);
      auto parsed = parse_invoke_body(body);
      if (reference.is_discarded()) {
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message, "the call body is not JSON");
        continue;
      }
      ASSERT_TRUE(parsed) << parsed.error().message;
      EXPECT_EQ(parsed->command, "c");
      const json& got = parsed->args["v"];
      const json& want = reference["args"]["v"];
      EXPECT_EQ(got, want);
      EXPECT_EQ(got.dump(), want.dump());
      // Integers keep their kind (signed, unsigned); only a zero may be either, as its sign
      // is not kept, and every reader takes both alike.
      if (!(got.is_number_integer() && got == 0)) {
        EXPECT_EQ(got.type(), want.type());
      }
    }
  }
}

TEST(CallBodyParse, NestingIsBoundedOnEveryPath) {
  // The body's object and its args are two levels; the payload's arrays add the rest. A byte
  // order mark sends the body down the second parser's path, which must draw the same line.
  struct Case {
    std::string payload;
    bool admitted;
  };
  const Case cases[] = {
      {nested(510), true},
      {nested(510, "1"), true},
      {nested(509, "[]"), true},
      {nested(511), false},
      {nested(510, "[]"), false},
      {nested(510, "{}"), false},
      {nested(100000), false},
      {std::string(509, '[') + R"({"a":1})" + std::string(509, ']'), true},
      {std::string(510, '[') + R"({"a":1})" + std::string(510, ']'), false},
      // Deep, and also broken after the point where the bound is passed.
      {std::string(100000, '[') + "x", false},
  };
  for (const Case& c : cases) {
    for (std::string_view prefix : {std::string_view(), k_bom}) {
      SCOPED_TRACE(c.payload.substr(0, 8) + " of " + std::to_string(c.payload.size()) +
                   (prefix.empty() ? "" : " after a byte order mark"));
      std::string body = std::string(prefix) + R"({"cmd":"c","args":{"p":)" + c.payload + "}}";
      auto parsed = parse_invoke_body(body);
      if (c.admitted) {
        ASSERT_TRUE(parsed) << parsed.error().message;
        EXPECT_EQ(parsed->args["p"].dump(), c.payload);
      } else {
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message, k_too_deep);
      }
    }
  }
}

TEST(CallBodyParse, LargeBodiesHoldFewValues) {
  // Over 4 MiB a body is one long text (a self-update chunk), not millions of tiny values that
  // would take a GiB once parsed; up to 4 MiB anything parses, as it always did.
  auto ones = [](std::size_t count, std::size_t pad) {
    std::string list = "[1";
    for (std::size_t i = 1; i < count; ++i) list += ",1";
    return body_with(list + "]," + R"("pad":")" + std::string(pad, 'Q') + '"');
  };
  const std::string refusal = "a call body over 4 MiB holds more than 1048576 values";
  struct Case {
    std::string body;
    bool admitted;
  };
  const Case cases[] = {
      {ones(2000000, 0), true},           // just under 4 MiB of tiny values
      {ones(500000, 5u << 20), true},     // a long text beside many values
      {ones(1u << 20, 3u << 20), false},  // over 4 MiB with too many
      {ones(5u << 20, 0), false},         // 10 MiB of tiny values
      {body_with(std::string(1u << 20, '[') + "]"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.body.size()) + " bytes");
    auto parsed = parse_invoke_body(c.body);
    if (c.admitted) {
      EXPECT_TRUE(parsed) << parsed.error().message;
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().message, c.body.size() > (4u << 20) ? refusal : k_too_deep);
    }
  }
}

TEST(CallBodyParse, OneParserServesBodiesOfEverySize) {
  // The parser and the buffer keep their memory between calls and give it back after a large
  // one; whatever they kept, each body reads as itself.
  CallBodyBuffer buffer;
  InvokeBodyParser parser;
  const std::string big(5u << 20, 'Q');
  const std::string bodies[] = {body_with("1"), body_with('"' + big + '"'), body_with("[2]"),
                                body_with('"' + big.substr(0, 3u << 20) + '"'), body_with("{}")};
  for (const std::string& body : bodies) {
    ASSERT_TRUE(buffer.assign(body));
    auto parsed = parser.parse(buffer);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(parsed->args, json::parse(body)["args"]);
    parser.settle(buffer);
  }
  // After the last, small body the memory of the large ones is gone.
  EXPECT_LE(buffer.capacity(), 1u << 20);
}

TEST(CallBodyBuffer, GrowsWithoutLosingTheBody) {
  CallBodyBuffer buffer;
  std::string expected;
  for (std::size_t step : {1u, 100u, 70000u, 1u << 20, 3u}) {
    auto room = buffer.room(step);
    ASSERT_TRUE(room);
    ASSERT_GE(room->size(), step);
    for (std::size_t i = 0; i < step; ++i) (*room)[i] = static_cast<char>('a' + (i + step) % 26);
    expected.append(room->data(), step);
    buffer.commit(step);
    ASSERT_EQ(buffer.view(), expected);
  }
  buffer.clear();
  EXPECT_TRUE(buffer.view().empty());
  EXPECT_GE(buffer.capacity(), expected.size());
}

// A page's emit goes through the body parser, the arguments copy, the conversion to the
// ordered payload and the delivery; at the deepest admitted payload each still works, and the
// deep body that took the shell down is refused while the next call is served.
TEST(CallBodyParse, DeepEmitIsRefusedAndTheShellKeepsServing) {
  PlatformConfig config;
  config.policy = std::make_shared<test_support::AllButGamePolicy>();
  testing::TestApp app(std::move(config));
  ASSERT_TRUE(app.app().build_window(test_support::remote_window("main")));
  auto call = [&](const std::string& body) -> std::shared_ptr<testing::RecordedReply> {
    auto parsed = parse_invoke_body(body);
    if (!parsed) return nullptr;
    return app.invoke("main", testing::local_origin(), parsed->command, std::move(parsed->args));
  };
  auto listened = call(R"({"cmd":"plugin:event|listen","args":{"event":"deep","handler":7}})");
  ASSERT_TRUE(listened && listened->value());

  const std::string deep =
      R"({"cmd":"plugin:event|emit","args":{"event":"deep","payload":)" + nested(100000) + "}}";
  auto refused = parse_invoke_body(deep);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, k_too_deep);

  const std::string deepest = nested(510, "\"end\"");
  auto emitted =
      call(R"({"cmd":"plugin:event|emit","args":{"event":"deep","payload":)" + deepest + "}}");
  ASSERT_TRUE(emitted && emitted->value()) << (emitted ? emitted->error().value_or("") : "");
  ASSERT_TRUE(app.run_until_idle());
  const auto& events = app.window("main")->page_events;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.dump(), deepest);
}

}  // namespace
}  // namespace kelto::platform
