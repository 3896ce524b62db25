#include <gtest/gtest.h>

#include "platform/page_call.hpp"
#include "platform/testing/test_app.hpp"

namespace kelto::platform {
namespace {

using nlohmann::json;

// Runs `read` on a call named "cmd" with `payload` inside the real pipeline, and returns what
// the page got: the value read (as JSON) or the rejection.
template <class Read>
std::shared_ptr<testing::RecordedReply> read_in_call(Payload payload, Read read) {
  PlatformConfig config;
  config.invoke_handler = [read](PageCall call) {
    auto got = read(call);
    if (!got) {
      reject_with(call, got.error());
    } else {
      call.reply.resolve(*got);
    }
    return true;
  };
  testing::TestApp app(std::move(config));
  WindowConfig window;
  window.label = "main";
  EXPECT_TRUE(app.app().build_window(window));
  return app.invoke("main", testing::local_origin(), "cmd", std::move(payload));
}

std::string arg_error(std::string_view key, std::string_view reason) {
  return argument_error_text("cmd", key, reason);
}

struct Case {
  const char* name;
  Payload payload;
  std::optional<json> value;
  std::optional<std::string> error;
};

void run_cases(const std::vector<Case>& cases, const std::function<Result<json>(PageCall&)>& read) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = read_in_call(c.payload, read);
    EXPECT_EQ(reply->value(), c.value);
    EXPECT_EQ(reply->error(), c.error);
  }
}

// An optional reader's result as the page would see it: the value, or null when absent.
template <class T>
Result<json> as_json(const Result<std::optional<T>>& read) {
  if (!read) return std::unexpected(read.error());
  return *read ? json(**read) : json(nullptr);
}

TEST(ArgumentErrors, ExactMissingKeyText) {
  EXPECT_EQ(argument_error_text("kelto_update_chunk", "data",
                                "command kelto_update_chunk missing required key data"),
            "invalid args `data` for command `kelto_update_chunk`: command kelto_update_chunk "
            "missing required key data");
}

TEST(ArgumentReaders, RequiredString) {
  const Bytes bytes{1, 2, 3};
  const std::vector<Case> cases{
      {"present", json{{"key", "v"}}, json("v"), std::nullopt},
      {"empty text", json{{"key", ""}}, json(""), std::nullopt},
      {"other keys ignored", json{{"key", "v"}, {"x", 1}}, json("v"), std::nullopt},
      {"missing", json::object(), std::nullopt,
       arg_error("key", "command cmd missing required key key")},
      {"null is absent", json{{"key", nullptr}}, std::nullopt,
       arg_error("key", "command cmd missing required key key")},
      {"number", json{{"key", 5}}, std::nullopt,
       arg_error("key", "invalid type: integer `5`, expected a string")},
      {"bool", json{{"key", true}}, std::nullopt,
       arg_error("key", "invalid type: boolean `true`, expected a string")},
      {"object", json{{"key", json::object()}}, std::nullopt,
       arg_error("key", "invalid type: map, expected a string")},
      {"arguments not an object", json::array({1}), std::nullopt,
       arg_error("key", "command cmd missing required key key")},
      {"bytes payload", bytes, std::nullopt,
       arg_error("key",
                 "command cmd expected a value for key key but the IPC call used a bytes "
                 "payload")},
  };
  run_cases(cases, [](const PageCall& call) -> Result<json> {
    auto v = arg_string(call, "key");
    if (!v) return std::unexpected(v.error());
    return json(*v);
  });
  // Taking the text out of the call reads it the same way; the call keeps an empty text.
  run_cases(cases, [](PageCall& call) -> Result<json> {
    auto v = take_arg_string(call, "key");
    if (!v) return std::unexpected(v.error());
    auto left = arg_opt_string(call, "key");
    if (!left || **left != "") return fail("the text was copied, not taken");
    return json(*v);
  });
}

TEST(ArgumentReaders, OptionalString) {
  run_cases(
      {
          {"present", json{{"key", "v"}}, json("v"), std::nullopt},
          {"missing", json::object(), json(nullptr), std::nullopt},
          {"null", json{{"key", nullptr}}, json(nullptr), std::nullopt},
          {"array", json{{"key", json::array()}}, std::nullopt,
           arg_error("key", "invalid type: sequence, expected a string")},
          {"bytes payload", Bytes{}, std::nullopt,
           arg_error("key",
                     "command cmd expected a value for key key but the IPC call used a bytes "
                     "payload")},
      },
      [](const PageCall& call) { return as_json(arg_opt_string(call, "key")); });
}

TEST(ArgumentReaders, OptionalU64) {
  run_cases(
      {
          {"zero", json{{"total", 0}}, json(0), std::nullopt},
          {"largest", json::parse(R"({"total":18446744073709551615})"),
           json(std::uint64_t{18446744073709551615ull}), std::nullopt},
          {"missing", json::object(), json(nullptr), std::nullopt},
          {"null", json{{"total", nullptr}}, json(nullptr), std::nullopt},
          {"negative", json{{"total", -1}}, std::nullopt,
           arg_error("total", "invalid value: integer `-1`, expected u64")},
          {"fractional", json{{"total", 1.5}}, std::nullopt,
           arg_error("total", "invalid type: floating point `1.5`, expected u64")},
          {"too large", json::parse(R"({"total":18446744073709551616})"), std::nullopt,
           arg_error("total",
                     "invalid type: floating point `1.8446744073709552e+19`, expected u64")},
          {"text", json{{"total", "5"}}, std::nullopt,
           arg_error("total", "invalid type: string, expected u64")},
      },
      [](const PageCall& call) { return as_json(arg_opt_u64(call, "total")); });
}

TEST(ArgumentReaders, OptionalNumber) {
  run_cases(
      {
          {"integer", json{{"width", 100}}, json(100.0), std::nullopt},
          {"negative", json{{"width", -3}}, json(-3.0), std::nullopt},
          {"fraction", json{{"width", 1.25}}, json(1.25), std::nullopt},
          {"missing", json::object(), json(nullptr), std::nullopt},
          {"null", json{{"width", nullptr}}, json(nullptr), std::nullopt},
          {"text", json{{"width", "100"}}, std::nullopt,
           arg_error("width", "invalid type: string, expected f64")},
      },
      [](const PageCall& call) { return as_json(arg_opt_f64(call, "width")); });
}

TEST(ArgumentReaders, FirstUnreadableKeyWins) {
  // Commands read in a fixed order; the first failure is the one reported.
  auto reply =
      read_in_call(json{{"op", 1}, {"width", "x"}}, [](const PageCall& call) -> Result<json> {
        auto op = arg_string(call, "op");
        if (!op) return std::unexpected(op.error());
        auto width = arg_opt_f64(call, "width");
        if (!width) return std::unexpected(width.error());
        return json(nullptr);
      });
  EXPECT_EQ(reply->error(), arg_error("op", "invalid type: integer `1`, expected a string"));
}

TEST(JsonGet, MembersOfObjectsOnly) {
  json object{{"a", 1}};
  ASSERT_NE(json_get(object, "a"), nullptr);
  EXPECT_EQ(*json_get(object, "a"), 1);
  EXPECT_EQ(json_get(object, "b"), nullptr);
  EXPECT_EQ(json_get(json::array({1}), "a"), nullptr);
  EXPECT_EQ(json_get(json("a"), "a"), nullptr);
}

}  // namespace
}  // namespace kelto::platform
