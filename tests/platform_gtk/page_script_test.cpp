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

// A global object that looks enough like a window: `fetch` records each request and answers
// from the queue `answers` ({ok, text}), or with {ok: true, text: "null"} when it is empty.
constexpr const char* k_window = R"(
  var window = globalThis;
  var requests = [];
  var answers = [];
  var results = [];
  window.fetch = function (url, init) {
    requests.push({url: url, method: init.method, body: JSON.parse(init.body)});
    var a = answers.length ? answers.shift() : {ok: true, text: "null"};
    return Promise.resolve({ok: a.ok, text: function () { return Promise.resolve(a.text); }});
  };
  function record(p) {
    p.then(function (v) { results.push({resolved: v}); },
           function (e) { results.push({rejected: e}); });
  }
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

TEST_F(PageScript, ListenDeliversUntilUnlistened) {
  run(R"(answers.push({ok: true, text: '41'});
         var got = [];
         var unlisten = null;
         window.__KELTO_SHELL__.listen("progress", function (m) { got.push(m); })
           .then(function (u) { unlisten = u; });)");
  const json listen = value("requests[0].body");
  EXPECT_EQ(listen["cmd"], "plugin:event|listen");
  EXPECT_EQ(listen["args"]["event"], "progress");
  ASSERT_TRUE(listen["args"]["handler"].is_number_unsigned()) << listen;
  const std::string id = listen["args"]["handler"].dump();

  run("window.__KELTO_SHELL__.__deliver(" + id +
      ", '{\"event\":\"progress\",\"payload\":{\"p\":5}}');");
  run("window.__KELTO_SHELL__.__deliver(" + id +
      " + 1, '{\"event\":\"progress\",\"payload\":0}');");
  EXPECT_EQ(value("got"), (json{{{"event", "progress"}, {"payload", {{"p", 5}}}}}));

  run("unlisten();");
  EXPECT_EQ(value("requests[1].body"), (json{{"cmd", "plugin:event|unlisten"},
                                             {"args", {{"event", "progress"}, {"eventId", 41}}}}));
  run("window.__KELTO_SHELL__.__deliver(" + id + ", '{\"event\":\"progress\",\"payload\":6}');");
  EXPECT_EQ(value("got.length"), 1);

  run(R"(record(window.__KELTO_SHELL__.listen("x", "not a function"));)");
  EXPECT_EQ(value("results"), (json{{{"rejected", "listen: the handler is not a function"}}}));
  EXPECT_EQ(value("requests.length"), 2) << "nothing was sent for it";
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
