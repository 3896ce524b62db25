/*
 * Checks the lookup of command names directly, then sends page calls through the in-memory
 * platform to see how the dispatcher answers them. A call passes the access policy, reaches the
 * invoke handler and ends in dispatch_command, whose result says whether the name was handled. A
 * false result makes the platform reply that the command was not found; after a true one the
 * command itself owes the reply. Replies may arrive later, so the tests run the application's loop
 * before they read them.
 */
#include "main/dispatch.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "main_test_support.hpp"

namespace kelto {
namespace {

using platform::testing::remote_origin;
using platform::testing::TestApp;

TEST(FindCommand, ExactNamesOnly) {
  // Every own command but the three that the policy lists for the browser product is handled.
  std::size_t handled = 0;
  for (const std::string_view name : own_command_names()) {
    const auto* entry = find_command(name);
    // These names are listed as own commands, so the policy knows them, but they have no entry in
    // the command table.
    if (name.starts_with("rimo_")) {
      EXPECT_EQ(entry, nullptr) << name;
      continue;
    }
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->name, name);
    EXPECT_NE(entry->body, nullptr) << name;
    ++handled;
  }
  // Pins the size of the table: a command added to or dropped from the handled names must change
  // this number, and the one in the dispatch test below.
  EXPECT_EQ(handled, 17u);
  EXPECT_EQ(find_command("kelto_signin_state")->kind, CommandKind::AtOnce);
  EXPECT_EQ(find_command("kelto_signin_mint")->kind, CommandKind::Task);
  // Two names share one body, so a change to that body affects both commands.
  EXPECT_EQ(find_command("kelto_gate_show")->body, find_command("kelto_gate_open")->body);
  for (std::string_view other :
       {"TTS_STOP", "Tts_stop", "tts_stop ", " tts_stop", "kelto_gate", "kelto_gate_opem", "",
        "tts", "rimo_devtools", "rimo_private_window", "rimo_set_options",
        "kelto_signin_forget_here_", "plugin:app|version"}) {
    EXPECT_EQ(find_command(other), nullptr) << other;
  }
  // The explicit length of 9 keeps the trailing NUL in the view. Built from the pointer alone, it
  // would end after 8 characters and be the valid name.
  EXPECT_EQ(find_command(std::string_view("tts_stop\0", 9)), nullptr);
}

// The platform with the dispatcher wrapped, to see what the dispatcher itself answers.
struct Recorded {
  // Atomic, so the counts hold whichever thread runs the handler.
  std::atomic<int> calls{0};
  std::atomic<int> handled{0};
};

TEST(Dispatch, EveryOwnNameIsHandledAndAnsweredOnce) {
  // No sign-in work may reach this machine's own keyring or sign-in folder.
  test_support::ScopedEnv signin_off("KELTO_SHARED_SIGNIN", "0");
  test_support::ProgramDir signin_dir;
  // Declared before the application, so the variables are restored only after the application has
  // been destroyed.
  test_support::ScopedEnv signin_dir_env("KELTO_SIGNIN_DIR", signin_dir.path().string());
  auto seen = std::make_shared<Recorded>();
  auto c = test_support::shell_platform_config();
  c.invoke_handler = [seen](platform::PageCall call) {
    ++seen->calls;
    // The call is moved away here, so the result is kept in a local for both the count and the
    // return value.
    const bool handled = dispatch_command(std::move(call));
    if (handled) ++seen->handled;
    return handled;
  };
  TestApp app(std::move(c));
  // A page that is not the own page: the commands answer without any effect.
  ASSERT_TRUE(app.app().build_window(test_support::remote_window("main", "https://a.example/")));
  const auto origin = remote_origin(test_support::panel_url());
  std::vector<std::string> names;
  std::vector<std::shared_ptr<platform::testing::RecordedReply>> replies;
  for (const std::string_view name : own_command_names()) {
    if (find_command(name) == nullptr) continue;
    // Names and replies grow together, skipping unhandled names, so one index finds both in the
    // checks below.
    names.emplace_back(name);
    replies.push_back(app.invoke("main", origin, names.back(), nlohmann::json::object()));
  }
  // Queued work has to finish first; a reply read earlier could still have a count of 0.
  ASSERT_TRUE(app.run_until_idle());
  EXPECT_EQ(seen->handled.load(), 17);
  for (std::size_t i = 0; i < replies.size(); ++i) {
    const std::string& name = names[i];
    EXPECT_EQ(replies[i]->count(), 1) << name;
    // A command may answer with a value or with an error of its own. No error becomes an empty
    // text, which passes both searches; only the two texts that mean a missing handler or a lost
    // answer fail.
    const auto error = replies[i]->error().value_or("");
    EXPECT_EQ(error.find("not found"), std::string::npos) << name << ": " << error;
    EXPECT_EQ(error.find("ended without an answer"), std::string::npos) << name << ": " << error;
  }
}

TEST(Dispatch, UnknownNamesGoBackToThePlatform) {
  // The stand-in policy admits every name from "main", so only the dispatcher decides here.
  auto c = test_support::shell_platform_config();
  c.policy.reset();
  TestApp app(std::move(c));
  ASSERT_TRUE(
      app.app().build_window(test_support::remote_window("main", test_support::panel_url())));
  const auto origin = remote_origin(test_support::panel_url());
  // Near misses of real names: other case, a trailing space, a cut-off name and a different last
  // letter. The lookup must neither fold, trim nor match prefixes.
  for (const char* name : {"TTS_STOP", "tts_stop ", "kelto_gate", "kelto_gate_opeN", "x"}) {
    const auto reply = app.invoke("main", origin, name);
    app.run_until_idle();
    EXPECT_EQ(reply->error(), "Command " + std::string(name) + " not found");
  }
}

TEST(Dispatch, BrowserProductCommandsPassThePolicyButAreNotHandled) {
  // The manifest's policy stays in place here. The "not found" reply therefore shows that the call
  // got past it and was turned down by the dispatcher.
  TestApp app(test_support::shell_platform_config());
  ASSERT_TRUE(
      app.app().build_window(test_support::remote_window("main", test_support::panel_url())));
  const auto origin = remote_origin(test_support::panel_url());
  for (const char* name : {"rimo_devtools", "rimo_private_window", "rimo_set_options"}) {
    const auto reply = app.invoke("main", origin, name);
    app.run_until_idle();
    EXPECT_EQ(reply->error(), "Command " + std::string(name) + " not found");
  }
}

TEST(Dispatch, TaskCommandsReturnAtOnceAndAnswerFromTheTask) {
  // Shared with the handler, which is moved into the application along with the configuration.
  auto seen = std::make_shared<std::atomic<bool>>(false);
  auto c = test_support::shell_platform_config();
  c.invoke_handler = [seen](platform::PageCall call) {
    const bool handled = dispatch_command(std::move(call));
    *seen = handled;
    return handled;
  };
  TestApp app(std::move(c));
  ASSERT_TRUE(
      app.app().build_window(test_support::remote_window("main", test_support::panel_url())));
  // Without `op`: the argument rejection (or any answer) comes from the task, not from dispatch.
  const auto reply =
      app.invoke("main", remote_origin(test_support::panel_url()), "kelto_window_ctl");
  // Read before the loop is run: the handler has already returned true by the time invoke comes
  // back, whether or not the reply exists yet.
  EXPECT_TRUE(seen->load());
  // Waits for the reply itself, because the task decides when it answers.
  ASSERT_TRUE(app.run_until([&] { return reply->answered(); }));
  EXPECT_TRUE(reply->error().has_value());
}

}  // namespace
}  // namespace kelto
