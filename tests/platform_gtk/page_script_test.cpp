// The page-side bridge object, run in JavaScriptCore with a recorded fetch in place of the
// engine's, the way the backend puts it into a page: before the page's own scripts.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/gtk/gtk_backend.hpp"

namespace kelto::platform::gtk {
namespace {

using nlohmann::json;

// A global object that looks enough like a window: `fetch` records each call and answers from
// the queue `answers` ({ok, text}), or with {ok: true, text: "null"} when it is empty; an event
// poll is held in `polls` until the test answers it (`answer(ok, text)`) or fails it; timers
// wait in `timers` until the test runs them.
constexpr const char* k_window = R"(
  var window = globalThis;
  var requests = [];
  var answers = [];
  var results = [];
  var polls = [];
  var timers = [];
  function reply(ok, text) {
    return {ok: ok, text: function () { return Promise.resolve(text); }};
  }
  window.fetch = function (url, init) {
    if (url.indexOf("kelto-ipc://localhost/events?") === 0) {
      return new Promise(function (resolve, reject) {
        polls.push({url: url, method: init.method,
                    answer: function (ok, text) { resolve(reply(ok, text)); },
                    fail: function () { reject(new TypeError("Load failed")); },
                    unreadable: function () {
                      resolve({ok: true, text: function () {
                        return Promise.reject(new TypeError("body stream failed"));
                      }});
                    }});
      });
    }
    requests.push({url: url, method: init.method, body: JSON.parse(init.body)});
    var a = answers.length ? answers.shift() : {ok: true, text: "null"};
    return Promise.resolve(reply(a.ok, a.text));
  };
  window.setTimeout = function (f, ms) { timers.push({f: f, ms: ms}); };
  window.crypto = {getRandomValues: function (words) {
    for (var i = 0; i < words.length; ++i) words[i] = 0x9e3779b9 * (i + 1);
    return words;
  }};
  function record(p) {
    p.then(function (v) { results.push({resolved: v}); },
           function (e) { results.push({rejected: e}); });
  }
  function last(list) { return list[list.length - 1]; }
)";

class PageScript : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = jsc_context_new();
    run(k_window);
    run(std::string(page_api_script()));
  }
  void TearDown() override { g_object_unref(context_); }

  // Runs `code`; a thrown exception fails the test.
  void run(const std::string& code) {
    JSCValue* value = jsc_context_evaluate(context_, code.c_str(), gssize(code.size()));
    if (JSCException* exception = jsc_context_get_exception(context_)) {
      ADD_FAILURE() << jsc_exception_get_message(exception) << " in: " << code;
      jsc_context_clear_exception(context_);
    }
    g_object_unref(value);
  }
  // The value of `expression`, through JSON.stringify.
  json value(const std::string& expression) {
    const std::string code = "JSON.stringify(" + expression + ")";
    JSCValue* v = jsc_context_evaluate(context_, code.c_str(), gssize(code.size()));
    char* text = jsc_value_to_string(v);
    json parsed = json::parse(text ? text : "null", nullptr, false);
    g_free(text);
    g_object_unref(v);
    return parsed;
  }

  JSCContext* context_ = nullptr;
};

TEST_F(PageScript, InvokePostsTheCallAndSettlesWithTheAnswer) {
  run(R"(answers.push({ok: true, text: '{"a":[1,"x"]}'}, {ok: false, text: '"no such thing"'},
                  {ok: false, text: 'not json'});
         record(window.__KELTO_SHELL__.invoke("first", {k: "v"}));
         record(window.__KELTO_SHELL__.invoke("second"));
         record(window.__KELTO_SHELL__.invoke("third", [1]));)");
  EXPECT_EQ(value("requests"), (json{{{"url", std::string(k_command_endpoint)},
                                      {"method", "POST"},
                                      {"body", {{"cmd", "first"}, {"args", {{"k", "v"}}}}}},
                                     {{"url", std::string(k_command_endpoint)},
                                      {"method", "POST"},
                                      {"body", {{"cmd", "second"}, {"args", nullptr}}}},
                                     {{"url", std::string(k_command_endpoint)},
                                      {"method", "POST"},
                                      {"body", {{"cmd", "third"}, {"args", {1}}}}}}));
  EXPECT_EQ(value("results"), (json{{{"resolved", {{"a", {1, "x"}}}}},
                                    {{"rejected", "no such thing"}},
                                    {{"rejected", "not json"}}}));
}

// The listen call names the document's channel; from then on one poll of that channel is open
// at a time, and each answer's events reach their handlers in order, parsed, members in order.
TEST_F(PageScript, ListenPollsItsChannelAndDeliversUntilUnlistened) {
  run(R"(answers.push({ok: true, text: '41'});
         var got = [];
         var unlisten = null;
         window.__KELTO_SHELL__.listen("progress", function (m) { got.push(m); })
           .then(function (u) { unlisten = u; });)");
  const json listen = value("requests[0].body");
  EXPECT_EQ(listen["cmd"], "plugin:event|listen");
  EXPECT_EQ(listen["args"]["event"], "progress");
  ASSERT_TRUE(listen["args"]["handler"].is_number_unsigned()) << listen;
  ASSERT_TRUE(listen["args"]["channel"].is_number_unsigned()) << listen;
  const std::string id = listen["args"]["handler"].dump();
  EXPECT_EQ(value("polls.length"), 1);
  EXPECT_EQ(value("polls[0].url"),
            std::string(k_events_endpoint) + "?channel=" + listen["args"]["channel"].dump());
  EXPECT_EQ(value("polls[0].method"), "POST");

  run("polls[0].answer(true, '[{\"handler\":" + id +
      ",\"event\":\"progress\",\"payload\":{\"received\":1,\"total\":4,\"percent\":25}},"
      "{\"handler\":" +
      id +
      "7,\"event\":\"progress\",\"payload\":0},"
      "{\"handler\":" +
      id + ",\"event\":\"progress\",\"payload\":\"second\"}]');");
  EXPECT_EQ(
      value("got"),
      (json{{{"event", "progress"}, {"payload", {{"received", 1}, {"total", 4}, {"percent", 25}}}},
            {{"event", "progress"}, {"payload", "second"}}}))
      << "an id of no handler here is passed over";
  EXPECT_EQ(value("Object.keys(got[0].payload)"), (json{"received", "total", "percent"}));
  EXPECT_EQ(value("polls.length"), 2) << "the next poll is open at once";

  run("unlisten();");
  EXPECT_EQ(value("requests[1].body"), (json{{"cmd", "plugin:event|unlisten"},
                                             {"args", {{"event", "progress"}, {"eventId", 41}}}}));
  run("polls[1].answer(true, '[{\"handler\":" + id + ",\"event\":\"progress\",\"payload\":6}]');");
  EXPECT_EQ(value("got.length"), 2);

  run(R"(record(window.__KELTO_SHELL__.listen("x", "not a function"));)");
  EXPECT_EQ(value("results"), (json{{{"rejected", "listen: the handler is not a function"}}}));
  EXPECT_EQ(value("requests.length"), 2) << "nothing was sent for it";
}

// A refused poll ends the loop unless a listen call succeeded while it was open; a poll that
// fails without an answer, or whose answer cannot be read, is asked again after a pause, not at
// once; a later listen reopens a
// loop that ended.
TEST_F(PageScript, PollingStopsWhenRefusedAndRetriesLaterWhenItFails) {
  struct Case {
    const char* name;
    const char* settle;  // how the first poll ends
    bool listen_meanwhile;
    int polls_after;
    int timers_after;
  };
  const Case cases[] = {
      {"refused", "polls[0].answer(false, '\"no listener\"')", false, 1, 0},
      {"refused after another listen", "polls[0].answer(false, '\"no listener\"')", true, 2, 0},
      {"failed", "polls[0].fail()", false, 1, 1},
      {"answer unreadable", "polls[0].unreadable()", false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    run(R"(window.__KELTO_SHELL__.listen("a", function () {});)");
    ASSERT_EQ(value("polls.length"), 1);
    if (c.listen_meanwhile) run(R"(window.__KELTO_SHELL__.listen("b", function () {});)");
    EXPECT_EQ(value("polls.length"), 1) << "one poll at a time";
    run(c.settle);
    EXPECT_EQ(value("polls.length"), c.polls_after);
    EXPECT_EQ(value("timers.length"), c.timers_after);
    if (c.timers_after > 0) {
      EXPECT_EQ(value("timers[0].ms"), 1000);
      run("timers[0].f();");
      EXPECT_EQ(value("polls.length"), 2);
    }
    // The next listen opens a poll again where none is open, and only there.
    run(R"(window.__KELTO_SHELL__.listen("c", function () {});)");
    EXPECT_EQ(value("polls.length"), 2);
  }
}

TEST_F(PageScript, ThePageCannotReplaceTheObjectOrItsFetch) {
  run(R"(window.__KELTO_SHELL__ = {invoke: function () { return "forged"; }};
         try { window.__KELTO_SHELL__.invoke = null; } catch (e) {}
         window.fetch = function () { throw new Error("page fetch"); };
         record(window.__KELTO_SHELL__.invoke("still"));)");
  EXPECT_EQ(value("requests.length"), 1);
  EXPECT_EQ(value("results"), (json{{{"resolved", nullptr}}}));
  // A second injection (another user script pass) leaves the first object in place.
  run(std::string(page_api_script()));
  EXPECT_EQ(value("Object.isFrozen(window.__KELTO_SHELL__)"), true);
}

}  // namespace
}  // namespace kelto::platform::gtk
