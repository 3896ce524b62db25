/*
 * Follows events from native emits and page commands to the two kinds of receiver. Native
 * listeners run inside the emit, on the emitting thread, whereas pages receive their events once
 * the loop has run, so tests call `run_until_idle` before they look at `page_events`. The later
 * tests give each document in a window its own channel, which is read by polls that are held,
 * answered in batches, taken over or refused. Listeners end by `unlisten`, by a new document in
 * their window, or by leaving a channel unread for too long.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/core.hpp"
#include "test_support.hpp"

namespace kelto::platform {
namespace {

using nlohmann::json;
using test_support::remote_window;
using testing::local_origin;
using testing::TestApp;

// The plain and the checked form of the rule must agree on every name. The valid rows use each of
// the permitted signs `-`, `/`, `:` and `_`; the refused ones include the empty name, a letter
// outside ASCII and a line break.
TEST(EventNames, Rule) {
  struct Case {
    const char* name;
    bool valid;
  };
  const Case cases[] = {{"kelto://update-progress", true},
                        {"a", true},
                        {"A_b-c/d:9", true},
                        {"", false},
                        {"has space", false},
                        {"dot.ted", false},
                        {"star*", false},
                        {"ümlaut", false},
                        {"new\nline", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_event_name(c.name), c.valid);
    EXPECT_EQ(event_name_check(c.name).has_value(), c.valid);
  }
}

// Builds three windows under a policy that lets "main" and "private-1" use the event commands and
// refuses "kelto-game". Tests can so tell an event that was not addressed to a page from a page
// that may not listen at all.
struct EventsTest : ::testing::Test {
  TestApp app{[] {
    PlatformConfig c;
    c.policy = std::make_shared<test_support::AllButGamePolicy>();
    return c;
  }()};

  void SetUp() override {
    for (const char* label : {"main", "private-1", "kelto-game"}) {
      ASSERT_TRUE(app.app().build_window(remote_window(label)));
    }
  }

  // The handler number is picked by the page and comes back with each event delivered to it. The
  // reply's value is the listener's id, which `unlisten` needs; asserting on it checks only that
  // there is a value, whatever the id is.
  std::shared_ptr<testing::RecordedReply> listen(const char* window, const char* event,
                                                 int handler) {
    return app.invoke(window, local_origin(), "plugin:event|listen",
                      json{{"event", event}, {"handler", handler}});
  }
};

TEST_F(EventsTest, EmitReachesEveryListeningPageThenNativeListeners) {
  ASSERT_TRUE(listen("main", "kelto://update-progress", 1)->value());
  ASSERT_TRUE(listen("main", "kelto://update-progress", 2)->value());
  ASSERT_TRUE(listen("private-1", "kelto://update-progress", 9)->value());
  ASSERT_TRUE(listen("private-1", "other", 3)->value());
  // The refused window cannot even listen.
  EXPECT_EQ(listen("kelto-game", "kelto://update-progress", 4)->error(),
            "Command plugin:event|listen not allowed by ACL");

  std::vector<json> native;
  ASSERT_TRUE(app.app().listen("kelto://update-progress",
                               [&](const Event& e) { native.push_back(e.payload); }));

  json payload{{"received", 10}, {"total", 20}, {"percent", 50}};
  ASSERT_TRUE(app.app().emit("kelto://update-progress", payload));
  // Pages get their events from the loop, so without this the lists below would still be empty.
  ASSERT_TRUE(app.run_until_idle());

  auto& main = app.window("main")->page_events;
  // The page listened twice and gets the event once per handler, in the order of listening. A page
  // that listens for another name as well, like "private-1", gets nothing extra.
  ASSERT_EQ(main.size(), 2u);
  EXPECT_EQ(main[0].handler, 1u);
  EXPECT_EQ(main[1].handler, 2u);
  EXPECT_EQ(main[0].event, "kelto://update-progress");
  EXPECT_EQ(main[0].payload, payload);
  ASSERT_EQ(app.window("private-1")->page_events.size(), 1u);
  EXPECT_EQ(app.window("private-1")->page_events[0].handler, 9u);
  EXPECT_TRUE(app.window("kelto-game")->page_events.empty());
  EXPECT_EQ(native, std::vector<json>{payload});
}

// Members reach pages and native listeners in the order they were put in, nested ones too.
TEST_F(EventsTest, PayloadsKeepTheirMembersInOrder) {
  ASSERT_TRUE(listen("main", "e", 1)->value());
  std::vector<std::string> native;
  ASSERT_TRUE(app.app().listen("e", [&](const Event& e) { native.push_back(e.payload.dump()); }));
  // The plain json type sorts its keys and would put "a" before "z" and "b" before "y". The
  // payload is therefore built as `ordered_json`, and the dumped text is compared, which shows the
  // order at both levels.
  const nlohmann::ordered_json payload{{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}};
  ASSERT_TRUE(app.app().emit("e", payload));
  ASSERT_TRUE(app.run_until_idle());
  const std::string text = R"({"z":1,"a":{"y":2,"b":3}})";
  ASSERT_EQ(app.window("main")->page_events.size(), 1u);
  EXPECT_EQ(app.window("main")->page_events[0].payload.dump(), text);
  EXPECT_EQ(native, std::vector<std::string>{text});
}

// The same rule guards the native emit, the native listen and the page's command. Native callers
// get a failed result; the page gets the rule as its error text.
TEST_F(EventsTest, InvalidNameIsRefusedEverywhere) {
  EXPECT_FALSE(app.app().emit("bad name", 1));
  EXPECT_FALSE(app.app().listen("bad name", [](const Event&) {}));
  auto reply = listen("main", "bad name", 1);
  EXPECT_EQ(reply->error(),
            "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
}

TEST_F(EventsTest, UnlistenAndNewDocumentDropListeners) {
  auto id = listen("main", "e", 1)->value();
  ASSERT_TRUE(id);
  ASSERT_TRUE(listen("private-1", "e", 2)->value());
  // The id from the listen reply goes back as `eventId` together with the event's name. A null
  // answer means the listener was removed.
  EXPECT_EQ(app.invoke("main", local_origin(), "plugin:event|unlisten",
                       json{{"event", "e"}, {"eventId", *id}})
                ->value(),
            json(nullptr));
  // The listener's page is replaced: its handlers are gone with it.
  app.window("private-1")->commit_url(*url::parse("https://app.kelto.example/next"));
  ASSERT_TRUE(app.app().emit("e", 0));
  // The empty lists below prove something only after the loop has run, since before that they
  // would be empty for live listeners as well.
  ASSERT_TRUE(app.run_until_idle());
  EXPECT_TRUE(app.window("main")->page_events.empty());
  EXPECT_TRUE(app.window("private-1")->page_events.empty());
}

TEST_F(EventsTest, EmitToOneLabel) {
  ASSERT_TRUE(listen("main", "e", 1)->value());
  ASSERT_TRUE(listen("private-1", "e", 2)->value());
  // The native call and the page command each address one label while both windows listen for "e".
  // Each page must end up with one event; if a target were ignored, both would hold two. The
  // page's own call aims at "main", so a page can send to itself.
  ASSERT_TRUE(app.app().emit_to(EventTarget::to_label("private-1"), "e", "only"));
  auto page = app.invoke("main", local_origin(), "plugin:event|emit_to",
                         json{{"target", "main"}, {"event", "e"}, {"payload", "from page"}});
  EXPECT_EQ(page->value(), json(nullptr));
  ASSERT_TRUE(app.run_until_idle());
  ASSERT_EQ(app.window("main")->page_events.size(), 1u);
  EXPECT_EQ(app.window("main")->page_events[0].payload, "from page");
  ASSERT_EQ(app.window("private-1")->page_events.size(), 1u);
  EXPECT_EQ(app.window("private-1")->page_events[0].payload, "only");
}

TEST_F(EventsTest, PageEmitReachesNativeListeners) {
  std::vector<Event> got;
  ASSERT_TRUE(app.app().listen("page-said", [&](const Event& e) { got.push_back(e); }));
  auto reply = app.invoke("main", local_origin(), "plugin:event|emit",
                          json{{"event", "page-said"}, {"payload", {{"a", 1}}}});
  EXPECT_EQ(reply->value(), json(nullptr));
  // Checked without running the loop: native listeners are called while the page's emit is being
  // served.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, (json{{"a", 1}}));
}

TEST_F(EventsTest, EmitFromWorkerDeliversOnMainThread) {
  ASSERT_TRUE(listen("main", "e", 1)->value());
  // Counted on the worker and read on the main thread, hence atomic.
  std::atomic<int> native_calls{0};
  auto id = app.app().listen("e", [&](const Event&) { ++native_calls; });
  ASSERT_TRUE(id);
  std::thread worker([&] {
    // A failing ASSERT in this lambda leaves only the lambda, so the test body would go on to the
    // join and the counts below.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(app.app().emit("e", i));
  });
  worker.join();
  // Native listeners run on the emitting thread: done already. Pages wait for the loop.
  EXPECT_EQ(native_calls.load(), 50);
  EXPECT_TRUE(app.window("main")->page_events.empty());
  ASSERT_TRUE(app.run_until_idle());
  auto& events = app.window("main")->page_events;
  ASSERT_EQ(events.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(events[i].payload, i);  // in emission order
  app.app().unlisten(*id);
  // The native listener would have run before this emit returned, so the count can be checked at
  // once. It stays at 50, which shows that `unlisten` took effect.
  ASSERT_TRUE(app.app().emit("e", 0));
  EXPECT_EQ(native_calls.load(), 50);
}

// The listener for "first" emits again while the outer emit is still calling listeners. If a
// non-recursive lock on the listeners were held during those calls, the inner emit would wait for
// itself and the test would hang. Both calls are native, so `second` is already 1 when the outer
// emit returns.
TEST_F(EventsTest, ListenerMayEmitWithoutDeadlock) {
  ASSERT_TRUE(
      app.app().listen("first", [&](const Event&) { ASSERT_TRUE(app.app().emit("second", 2)); }));
  int second = 0;
  ASSERT_TRUE(app.app().listen("second", [&](const Event&) { ++second; }));
  ASSERT_TRUE(app.app().emit("first", 1));
  EXPECT_EQ(second, 1);
}

// ---------------------------------------------------------------- event channels

// The panel's own page and frames of other origins in one window, each document with its own
// channel; the channel's events go only to a poll from the origin that listened on it.
struct EventChannels : EventsTest {
  const CallOrigin panel = testing::remote_origin("https://app.kelto.example/app");
  const CallOrigin sibling = testing::remote_origin("https://rimo.example/frame");
  // Polls but never listens in these tests, so any event it received would belong to another
  // document.
  const CallOrigin foreign = testing::remote_origin("https://elsewhere.example/top");

  // Like `listen`, but for a document of a given origin in "main" that reads its events on
  // `channel`. Documents number their handlers on their own, so two of them may both use handler
  // 1; only the channel tells their events apart.
  std::shared_ptr<testing::RecordedReply> listen_on(const CallOrigin& origin, const char* event,
                                                    int handler, std::uint64_t channel) {
    return app.invoke("main", origin, "plugin:event|listen",
                      json{{"event", event}, {"handler", handler}, {"channel", channel}});
  }
  // The events that the main window's document on `channel` received as {handler, payload}
  // pairs, in the order received.
  std::vector<std::pair<std::uint64_t, json>> received(std::uint64_t channel) {
    // Runs the loop first, so that whatever was emitted before the call is counted. This is an
    // EXPECT because ASSERT returns without a value and cannot be used in a function that returns
    // one.
    EXPECT_TRUE(app.run_until_idle());
    std::vector<std::pair<std::uint64_t, json>> out;
    for (const auto& e : app.window("main")->page_events) {
      // All documents of the window record into the one list, so the channel picks out those of a
      // single document.
      if (e.channel == channel) out.emplace_back(e.handler, e.payload);
    }
    return out;
  }
};

TEST_F(EventChannels, EachDocumentGetsOnlyItsOwnListenersEventsInOrder) {
  ASSERT_TRUE(listen_on(panel, "e", 1, 10)->value());
  ASSERT_TRUE(listen_on(panel, "other", 2, 10)->value());
  ASSERT_TRUE(listen_on(sibling, "e", 1, 20)->value());
  // Round i sends i to "e" and -i to "other". Channel 10 listens for both and gets six events,
  // such as {1, 2} and then {2, -2} in the last round; channel 20 listens for "e" only and gets
  // three.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(app.app().emit("e", i));
    ASSERT_TRUE(app.app().emit("other", -i));
  }
  using Received = std::vector<std::pair<std::uint64_t, json>>;
  EXPECT_EQ(received(10), (Received{{1, 0}, {2, 0}, {1, 1}, {2, -1}, {1, 2}, {2, -2}}))
      << "each event once per listener, in emission order";
  EXPECT_EQ(received(20), (Received{{1, 0}, {1, 1}, {1, 2}}));
}

TEST_F(EventChannels, APollGetsNothingOfAChannelItsOriginDidNotListenOn) {
  ASSERT_TRUE(listen_on(panel, "e", 1, 10)->value());
  const std::string no_listener = "no listener of this page is on this event channel";
  struct Case {
    const char* name;
    std::optional<CallOrigin> origin;  // nothing: an origin the engine left unusable
    std::uint64_t channel;
    const char* window;
    std::string error;
  };
  const Case cases[] = {
      {"another origin naming the channel", foreign, 10, "main", no_listener},
      {"an admitted origin naming the channel", sibling, 10, "main", no_listener},
      {"the same origin in another window", panel, 10, "private-1", no_listener},
      {"a channel nobody opened", panel, 11, "main", no_listener},
      {"an opaque origin", CallOrigin::remote(*url::parse("data:text/html,x")), 10, "main",
       "Command plugin:event|listen not allowed by ACL"},
      {"a window that may not listen", panel, 10, "kelto-game",
       "Command plugin:event|listen not allowed by ACL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto poll = app.poll_events(c.window, c.origin, c.channel);
    // Emitted after the poll on purpose: a poll that was wrongly held rather than refused would be
    // answered by this event and show up as a missing error.
    ASSERT_TRUE(app.app().emit("e", c.name));
    ASSERT_TRUE(app.run_until_idle());
    EXPECT_EQ(poll->error(), c.error);
    EXPECT_EQ(poll->count(), 1);
  }
  // One event was emitted per case, so the count also shows that no refused poll took the channel
  // away from its reader, as a valid second poll would.
  ASSERT_EQ(received(10).size(), std::size(cases)) << "the listening page had every one";
}

TEST_F(EventChannels, AHeldPollIsAnsweredByTheNextEventAndASecondPollTakesOver) {
  ASSERT_TRUE(listen_on(panel, "e", 1, 10)->value());
  // The fake page's own poll is held now; a second one takes the channel over.
  auto second = app.poll_events("main", panel, 10);
  EXPECT_FALSE(second->answered()) << "held until there is an event";
  ASSERT_TRUE(app.app().emit("e", 1));
  ASSERT_TRUE(app.run_until_idle());
  // An answer is an array of events even when it holds only one.
  EXPECT_EQ(second->value(), (json{{{"handler", 1}, {"event", "e"}, {"payload", 1}}}));
  EXPECT_TRUE(app.window("main")->page_events.empty()) << "the first poll was ended";
  // Unanswered events wait for the next poll.
  ASSERT_TRUE(app.app().emit("e", 2));
  // No poll is held by now, so both events wait in the channel. The next poll is answered at once
  // with the two of them in one array, oldest first.
  ASSERT_TRUE(app.app().emit("e", 3));
  ASSERT_TRUE(app.run_until_idle());
  EXPECT_EQ(app.poll_events("main", panel, 10)->value(),
            (json{{{"handler", 1}, {"event", "e"}, {"payload", 2}},
                  {{"handler", 1}, {"event", "e"}, {"payload", 3}}}));
}

TEST_F(EventChannels, ANewDocumentEndsItsWindowsChannels) {
  ASSERT_TRUE(listen_on(panel, "e", 1, 10)->value());
  auto held = app.poll_events("main", panel, 10);
  app.window("main")->commit_url(*url::parse("https://app.kelto.example/next"));
  ASSERT_TRUE(app.app().emit("e", 1));
  ASSERT_TRUE(app.run_until_idle());
  // The event came after the new document, so it must not answer a poll made by the old one.
  EXPECT_FALSE(held->answered()) << "let go, for the transport to end";
  // The origin and the channel number are the same as before, but the listeners went with the old
  // document, so the number alone opens nothing.
  EXPECT_EQ(app.poll_events("main", panel, 10)->error(),
            "no listener of this page is on this event channel");
}

// A document that stops polling (a frame that navigated away says nothing to the shell) does
// not make the shell keep its events without bound.
TEST_F(EventChannels, AChannelLeftUnreadIsDroppedWithItsListeners) {
  ASSERT_TRUE(listen_on(panel, "e", 1, 10)->value());
  // Takes the fake page's poll over and is answered with the first event; nobody polls after.
  auto taken = app.poll_events("main", panel, 10);
  const std::string chunk(64 * 1024, 'x');
  // Counts each event as its 65536 bytes of text plus 64 more, 65600 in all, and finds how many of
  // those fit within the limit.
  const std::size_t fits = detail::k_max_queued_event_bytes / (chunk.size() + 64);
  // Runs `fits` + 2 times: one event answers the held poll and `fits` + 1 are left to wait, one
  // more than fits. With `fits` = 3 that is five emits, of which four wait.
  for (std::size_t i = 0; i <= fits + 1; ++i) ASSERT_TRUE(app.app().emit("e", chunk));
  ASSERT_TRUE(app.run_until_idle());
  ASSERT_TRUE(taken->value());
  // The held poll was answered by the first event alone and did not wait for more to gather.
  EXPECT_EQ(taken->value()->size(), 1u);
  // The channel is given up whole: a late poll gets the refusal, not the part of the events that
  // still fitted.
  EXPECT_EQ(app.poll_events("main", panel, 10)->error(),
            "no listener of this page is on this event channel");
}

TEST_F(EventsTest, ListenArgumentErrors) {
  // `event` is present, so the error names `handler`, the key that is missing.
  EXPECT_EQ(
      app.invoke("main", local_origin(), "plugin:event|listen", json{{"event", "e"}})->error(),
      argument_error_text("plugin:event|listen", "handler",
                          "command plugin:event|listen missing required key handler"));
  // A bytes payload has no members to look up, so the first key wanted, `event`, fails with a text
  // of its own and not with the one for a missing key.
  EXPECT_EQ(app.invoke("main", local_origin(), "plugin:event|emit", Bytes{1})->error(),
            argument_error_text("plugin:event|emit", "event",
                                "command plugin:event|emit expected a value for key event but "
                                "the IPC call used a bytes payload"));
}

}  // namespace
}  // namespace kelto::platform
