/*
 * Follows a page's call through the platform: the window is looked up, the policy is asked, and
 * the call goes to a built-in command or to the app's handler, which answers through the call's
 * reply. The fixture's handler notes each call it sees, so tests can tell a call that was stopped
 * early from one that was handled. Most of the other tests concern the rule that a reply is
 * answered once, however the handler behaves: by answering twice, throwing, dropping the call, or
 * replying from other threads or after the window closed. The last test covers the step before all
 * this, from body text to command and arguments.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/page_call.hpp"
#include "platform/testing/test_app.hpp"

namespace kelto::platform {
namespace {

using nlohmann::json;
using testing::local_origin;
using testing::remote_origin;
using testing::TestApp;

constexpr const char* k_page = "https://app.kelto.example/app/insurance-risk";

WindowConfig window_config(std::string label) {
  WindowConfig config;
  config.label = std::move(label);
  config.content = *url::parse(k_page);
  return config;
}

// Records what the policy was asked.
struct RecordingPolicy : AccessPolicy {
  // `admits` is const, so what it records has to be mutable.
  mutable std::vector<std::string> asked;
  mutable std::optional<CallOrigin> last_origin;
  bool admits(std::string_view command, std::string_view window_label,
              std::string_view webview_label, const CallOrigin& origin) const override {
    // Recorded before the decision, so refused calls are listed too, in the form
    // command@window/webview.
    asked.push_back(std::string(command) + "@" + std::string(window_label) + "/" +
                    std::string(webview_label));
    last_origin = origin;
    return window_label != "refused";
  }
};

// A shell with two commands: "answer" resolves at once, "later" answers from a task.
struct InvokeTest : ::testing::Test {
  std::vector<std::string> handled;
  // When set, it takes over every call and "answer" and "later" are no longer served. `handled` is
  // filled either way.
  std::function<bool(PageCall)> extra;

  PlatformConfig config() {
    PlatformConfig c;
    // Captures the fixture. Each test's TestApp is a local that is gone before the fixture is, so
    // the pointer stays valid for as long as the handler can run.
    c.invoke_handler = [this](PageCall call) {
      handled.push_back(call.name);
      if (extra) return extra(std::move(call));
      if (call.name == "answer") {
        call.reply.resolve(json{{"ok", true}});
        return true;
      }
      if (call.name == "later") {
        // Copied out first, so that the runtime is reached through a handle that moving the call
        // into the task does not touch.
        App app = call.app;
        app.runtime().spawn(
            [call = std::make_shared<PageCall>(std::move(call))] { call->reply.resolve(7); });
        return true;
      }
      // False means not handled, which the page sees as "Command ... not found".
      return false;
    };
    return c;
  }
};

TEST_F(InvokeTest, PipelineOutcomes) {
  struct Case {
    const char* window;
    bool local;
    const char* origin;  // nullptr: no origin reported
    const char* command;
    std::optional<json> value;
    std::optional<std::string> error;
    bool reaches_handler;
  };
  const Case cases[] = {
      {"main", false, k_page, "answer", json{{"ok", true}}, std::nullopt, true},
      {"main", true, nullptr, "answer", json{{"ok", true}}, std::nullopt, true},
      {"main", false, k_page, "later", json(7), std::nullopt, true},
      {"main", false, k_page, "nope", std::nullopt, "Command nope not found", true},
      {"main", false, k_page, "ANSWER", std::nullopt, "Command ANSWER not found", true},
      {"other", false, k_page, "answer", std::nullopt, "Command answer not allowed by ACL", false},
      {"main", false, nullptr, "answer", std::nullopt, "Command answer not allowed by ACL", false},
      {"main", false, "data:text/html,x", "answer", std::nullopt,
       "Command answer not allowed by ACL", false},
      {"main", false, k_page, "plugin:nothing|here", std::nullopt,
       "Command plugin:nothing|here not found", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.command);
    // Every row starts with an empty record and a new app, so `reaches_handler` speaks for that
    // row's call alone.
    handled.clear();
    TestApp app(config());
    ASSERT_TRUE(app.app().build_window(window_config("main")));
    ASSERT_TRUE(app.app().build_window(window_config("other")));
    // An origin without a host (a data: page) is as unusable as none.
    std::optional<CallOrigin> origin;
    // A local row ignores `origin`. A row that is neither local nor has an origin leaves the
    // optional empty, and the call must then be refused.
    if (c.local) {
      origin = local_origin();
    } else if (c.origin != nullptr) {
      origin = CallOrigin::remote(*url::parse(c.origin));
    }
    auto reply = app.invoke(c.window, origin, c.command);
    // "later" answers from a task, so its reply is there only after the loop has run.
    ASSERT_TRUE(app.run_until_idle());
    EXPECT_EQ(reply->count(), 1);
    EXPECT_EQ(reply->value(), c.value);
    EXPECT_EQ(reply->error(), c.error);
    // Refused calls stop before the handler, and so does an unknown "plugin:" name. Other unknown
    // names do reach it, "ANSWER" among them, as names are compared with their case.
    EXPECT_EQ(!handled.empty(), c.reaches_handler);
  }
}

TEST_F(InvokeTest, PolicySeesLabelsAndEngineOrigin) {
  auto policy = std::make_shared<RecordingPolicy>();
  auto c = config();
  c.policy = policy;
  TestApp app(std::move(c));
  ASSERT_TRUE(app.app().build_window(window_config("main")));
  ASSERT_TRUE(app.app().build_window(window_config("refused")));

  // The last argument names the webview. The second call leaves it out, and its record
  // "refused/refused" shows the window's label standing in.
  auto ok = app.invoke("main", remote_origin("https://app.kelto.example:8443/x"), "answer",
                       json::object(), "main-view");
  EXPECT_EQ(ok->value(), (json{{"ok", true}}));
  ASSERT_TRUE(policy->last_origin && policy->last_origin->address());
  // The port survives, so a policy can tell two origins on one host apart.
  EXPECT_EQ(policy->last_origin->address()->port_number(), 8443);

  auto refused = app.invoke("refused", local_origin(), "plugin:app|name");
  EXPECT_EQ(refused->error(), "Command plugin:app|name not allowed by ACL");
  EXPECT_EQ(policy->asked,
            (std::vector<std::string>{"answer@main/main-view", "plugin:app|name@refused/refused"}));
  // A refused call goes no further.
  EXPECT_EQ(handled, std::vector<std::string>{"answer"});
}

TEST_F(InvokeTest, ReplyIsAnsweredExactlyOnce) {
  // The first answer wins. Later ones return false and change nothing, whether they resolve or
  // reject, so the page sees 1 and never 2 or "late".
  extra = [](PageCall call) {
    EXPECT_TRUE(call.reply.resolve_json("1"));
    EXPECT_FALSE(call.reply.resolve_json("2"));
    EXPECT_FALSE(call.reply.reject("late"));
    EXPECT_TRUE(call.reply.answered());
    return true;
  };
  TestApp app(config());
  ASSERT_TRUE(app.app().build_window(window_config("main")));
  auto reply = app.invoke("main", local_origin(), "x");
  ASSERT_TRUE(app.run_until_idle());
  EXPECT_EQ(reply->count(), 1);
  EXPECT_EQ(reply->value(), json(1));
}

TEST_F(InvokeTest, NotFoundAfterAnsweringStaysTheFirstAnswer) {
  // A handler that answers but says it did not handle: the page still gets one answer.
  extra = [](PageCall call) {
    call.reply.reject("mine");
    return false;
  };
  TestApp app(config());
  ASSERT_TRUE(app.app().build_window(window_config("main")));
  auto reply = app.invoke("main", local_origin(), "x");
  // Returning false would normally reject the call as not found; as the reply is already answered,
  // that second answer is ignored.
  EXPECT_EQ(reply->count(), 1);
  EXPECT_EQ(reply->error(), "mine");
}

TEST_F(InvokeTest, InvalidJsonTextIsRejectedNotSent) {
  extra = [](PageCall call) {
    // `resolve_json` takes finished text, so it has to be checked on the way out. This text is a
    // script expression but not JSON, and the page gets a fixed error in its place.
    call.reply.resolve_json("alert(1)");
    return true;
  };
  TestApp app(config());
  ASSERT_TRUE(app.app().build_window(window_config("main")));
  auto reply = app.invoke("main", local_origin(), "x");
  EXPECT_EQ(reply->error(), "the command's reply is not valid JSON");
}

TEST_F(InvokeTest, HandledButDroppedCallIsRejected) {
  // A task that ends (or is dropped) without answering must not leave the page waiting.
  extra = [](PageCall call) {
    App app = call.app;
    // The task does nothing but own the call. When the task goes, the last pointer to the call
    // goes with it, and the unanswered reply rejects itself.
    app.runtime().spawn([call = std::make_shared<PageCall>(std::move(call))] {});
    return true;
  };
  TestApp app(config());
  ASSERT_TRUE(app.app().build_window(window_config("main")));
  auto reply = app.invoke("main", local_origin(), "dropper");
  ASSERT_TRUE(app.run_until_idle());
  EXPECT_EQ(reply->count(), 1);
  EXPECT_EQ(reply->error(), "Command dropper ended without an answer");
}

TEST_F(InvokeTest, ThrowingHandlerRejectsAndKeepsServing) {
  extra = [](PageCall call) -> bool {
    if (call.name == "boom") throw std::runtime_error("bad");
    call.reply.resolve(1);
    return true;
  };
  TestApp app(config());
  ASSERT_TRUE(app.app().build_window(window_config("main")));
  EXPECT_EQ(app.invoke("main", local_origin(), "boom")->error(), "Command boom failed: bad");
  // A second call on the same app, to show that the exception ended only the call that threw it.
  EXPECT_EQ(app.invoke("main", local_origin(), "fine")->value(), json(1));
}

TEST_F(InvokeTest, ReplyFromWorkerAfterWindowClosedIsDropped) {
  std::optional<PageCall> kept;
  extra = [&](PageCall call) {
    kept.emplace(std::move(call));
    return true;
  };
  TestApp app(config());
  ASSERT_TRUE(app.app().build_window(window_config("main")));
  // Stays open, so "main" is not the app's last window when it closes.
  ASSERT_TRUE(app.app().build_window(window_config("spare")));
  auto reply = app.invoke("main", local_origin(), "x");
  ASSERT_TRUE(kept);
  app.window("main")->close_by_user();
  // True although the window is gone: the reply accepts its first answer, and only the delivery is
  // dropped.
  std::thread worker([&] { EXPECT_TRUE(kept->reply.resolve(5)); });
  worker.join();
  ASSERT_TRUE(app.run_until_idle());
  EXPECT_EQ(reply->count(), 0);
  // Letting go of the call must not send the "ended without an answer" rejection either, as it was
  // answered. The loop runs once more so that a stray reply would show. `kept` is declared before
  // `app` and would otherwise outlive it.
  kept.reset();
  ASSERT_TRUE(app.run_until_idle());
  EXPECT_EQ(reply->count(), 0);
}

TEST_F(InvokeTest, RepliesFromManyThreadsArriveOnceEach) {
  std::vector<std::shared_ptr<PageCall>> calls;
  extra = [&](PageCall call) {
    calls.push_back(std::make_shared<PageCall>(std::move(call)));
    return true;
  };
  TestApp app(config());
  ASSERT_TRUE(app.app().build_window(window_config("main")));
  std::vector<std::shared_ptr<testing::RecordedReply>> replies;
  // The handler runs within each invoke, so all 20 calls are stored before a thread starts, and
  // the threads only read the vector.
  for (int i = 0; i < 20; ++i) replies.push_back(app.invoke("main", local_origin(), "x"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // All four threads try to answer every call, and which one wins is left open. Call 7
      // answered by thread 2 gives 7 * 10 + 2 = 72, and 72 / 10 = 7 below finds the call again,
      // since t stays under 10.
      for (std::size_t i = 0; i < calls.size(); ++i) calls[i]->reply.resolve(int(i) * 10 + t);
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(app.run_until_idle());
  for (std::size_t i = 0; i < replies.size(); ++i) {
    // Has to hold before the value is read, as an unanswered reply has none.
    ASSERT_EQ(replies[i]->count(), 1);
    EXPECT_EQ(replies[i]->value()->get<int>() / 10, int(i));
  }
}

TEST_F(InvokeTest, CallFromUnknownWindowIsRejected) {
  TestApp app(config());
  // No window was built, so the label is unknown. "answer" is a command the handler would serve,
  // so the empty record shows that the call never got that far.
  auto reply = app.invoke("ghost", local_origin(), "answer");
  EXPECT_EQ(reply->error(), "the calling window is closed");
  EXPECT_TRUE(handled.empty());
}

// Absent and null `args` both read as an empty object, while an array or a string is refused with
// the command's name in the error. A missing, empty or non-string `cmd` gives one and the same
// error.
TEST(ParseInvokeBody, Cases) {
  struct Case {
    const char* body;
    std::optional<std::string> command;  // nothing: refused with `error`
    json args;
    std::string error;
  };
  const std::string not_object = "the arguments of command a are not a JSON object";
  const Case cases[] = {
      {R"({"cmd":"a","args":{"k":1}})", "a", json{{"k", 1}}, ""},
      {R"({"cmd":"a"})", "a", json::object(), ""},
      {R"({"cmd":"a","args":null,"other":[1]})", "a", json::object(), ""},
      // A repeated member keeps its last value.
      {R"({"cmd":"a","cmd":"b","args":{"k":1},"args":{"k":2}})", "b", json{{"k", 2}}, ""},
      {R"({"cmd":"a","args":[1]})", std::nullopt, {}, not_object},
      {R"({"cmd":"a","args":"x"})", std::nullopt, {}, not_object},
      {R"({"args":{}})", std::nullopt, {}, "the call names no command"},
      {R"({"cmd":""})", std::nullopt, {}, "the call names no command"},
      {R"({"cmd":5})", std::nullopt, {}, "the call names no command"},
      {R"([1,2])", std::nullopt, {}, "the call body is not a JSON object"},
      {"not json", std::nullopt, {}, "the call body is not JSON"},
      {"{", std::nullopt, {}, "the call body is not JSON"},
      {"", std::nullopt, {}, "the call body is not JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto parsed = parse_invoke_body(c.body);
    // Stops the test on a mismatch, so that below the error is read only from a refusal and the
    // command only from a success.
    ASSERT_EQ(parsed.has_value(), c.command.has_value());
    if (!parsed) {
      EXPECT_EQ(parsed.error().message, c.error);
      continue;
    }
    EXPECT_EQ(parsed->command, *c.command);
    EXPECT_EQ(parsed->args, c.args);
  }
}

}  // namespace
}  // namespace kelto::platform
