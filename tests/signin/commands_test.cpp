#include "signin/commands.hpp"

#include <gtest/gtest.h>

#include "signin_fixture.hpp"

namespace kelto::signin {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class SigninCommandsTest : public SigninShellFixture {};

// Every command but forget answers only the main window on the panel's own host over https, called
// from that host, whatever the switch says; forget has no caller check.
TEST_F(SigninCommandsTest, CallerChecks) {
  put_record("user-1", REFRESH_A);
  open_window("kelto-battle-1");
  const std::vector<std::pair<std::string, json>> checked = {
      {"kelto_signin_state", json::object()},
      {"kelto_signin_mint", {{"access", "a"}}},
      {"kelto_signin_share", {{"ticket", "t"}}},
      {"kelto_signin_forget_here", json::object()}};
  for (const char* switch_value : {"1", "0"}) {
    env_["KELTO_SHARED_SIGNIN"] = switch_value;
    for (const auto& [command, args] : checked) {
      SCOPED_TRACE(command + " switch " + switch_value);
      EXPECT_EQ(call(command, args, "kelto-battle-1")->error(), "no");
      main_window().commit_url(*url::parse("http://" + std::string(build::WEB_HOST) + "/app"));
      EXPECT_EQ(call(command, args)->error(), "no");
      main_window().commit_url(*url::parse("https://elsewhere.example/app"));
      EXPECT_EQ(call(command, args)->error(), "no");
      main_window().commit_url(*url::parse(build::BUILTIN_PANEL_URL));
      for (const auto& frame : {std::string("https://") + build::SIBLING_PRODUCT_HOST,
                                std::string("https://sub.") + build::FAMILY_DOMAIN,
                                std::string("http://") + build::WEB_HOST}) {
        EXPECT_EQ(call(command, args, "main", platform::testing::remote_origin(frame))->error(),
                  "no")
            << frame;
      }
      EXPECT_EQ(call(command, args, "main", platform::testing::local_origin())->error(), "no");
    }
  }
  EXPECT_TRUE(service_->requests().empty());
  EXPECT_EQ(record()->refresh_token, REFRESH_A);
  EXPECT_EQ(main_window().clear_count, 0);
}

TEST_F(SigninCommandsTest, MissingArgumentsAreThePlatformsErrorBeforeTheCallerCheck) {
  for (const char* command : {"kelto_signin_mint", "kelto_signin_share"}) {
    const std::string key = command == std::string("kelto_signin_mint") ? "access" : "ticket";
    for (const json& args : {json::object(), json{{key, nullptr}}, json{{key, 5}}}) {
      SCOPED_TRACE(std::string(command) + " " + args.dump());
      const auto error = call(command, args)->error();
      ASSERT_TRUE(error.has_value());
      EXPECT_TRUE(error->starts_with("invalid args `" + key + "` for command `" + command + "`"))
          << *error;
    }
  }
}

TEST_F(SigninCommandsTest, StateReadsTheStore) {
  EXPECT_EQ(call("kelto_signin_state")->outcome()->body, R"({"signed_in":false})");
  put_record("user-1", REFRESH_A);
  EXPECT_EQ(call("kelto_signin_state")->outcome()->body, R"({"signed_in":true})");
  // Even while another shell holds the device lock: the state takes no lock.
  auto held = shared_signin::acquire_device_lock(dir(), 0s);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(call("kelto_signin_state")->value(), json({{"signed_in", true}}));
  env_["KELTO_SHARED_SIGNIN"] = "\t0\t";
  EXPECT_EQ(call("kelto_signin_state")->value(), json({{"signed_in", false}}));
  env_.erase("KELTO_SHARED_SIGNIN");
  put_secret(R"({"v":2,"user_id":"user-1","refresh_token":")" + REFRESH_A + R"(","updated_at":1})");
  EXPECT_EQ(call("kelto_signin_state")->value(), json({{"signed_in", false}}));
}

TEST_F(SigninCommandsTest, StateWithTheSwitchOffOrAFailingStoreNeverOpensIt) {
  auto memory = std::make_shared<testing::MemoryStore>();
  store_ = memory;
  put_record("user-1", REFRESH_A);
  env_["KELTO_SHARED_SIGNIN"] = "0";
  EXPECT_EQ(call("kelto_signin_state")->value(), json({{"signed_in", false}}));
  EXPECT_EQ(memory->reads, 0);
  env_.erase("KELTO_SHARED_SIGNIN");
  memory->fail_read = true;
  EXPECT_EQ(call("kelto_signin_state")->value(), json({{"signed_in", false}}));
}

TEST_F(SigninCommandsTest, MintWritesTheSessionBehindTheTicket) {
  on_ticket(200, ticket_reply(TICKET));
  on_session(200, session_reply("user-9", REFRESH_B));
  ::testing::internal::CaptureStderr();
  const auto reply = call("kelto_signin_mint", {{"access", " page-access"}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[kelto-signin] mint: shared record written\n");
  EXPECT_EQ(reply->value(), json(true));
  EXPECT_EQ(reply->count(), 1);

  const auto tickets = requests_to(shared_signin::TICKET_PATH);
  ASSERT_EQ(tickets.size(), 1u);
  // Trimmed only to test for emptiness: the leading space is sent.
  EXPECT_EQ(tickets[0].header("authorization"), "Bearer  page-access");
  const auto sessions = requests_to(shared_signin::CLIENT_SESSION_PATH);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].body, R"({"ticket":")" + TICKET + "\"}");
  const auto stored = record();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->user_id, "user-9");
  EXPECT_EQ(stored->refresh_token, REFRESH_B);
  EXPECT_FALSE(lock_file_exists());
}

TEST_F(SigninCommandsTest, ShareAdoptsTheTicketAsSent) {
  put_record("user-1", REFRESH_A);
  on_session(200, session_reply("user-2", REFRESH_B));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call("kelto_signin_share", {{"ticket", " " + TICKET + "\n"}})->value(), json(true));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[kelto-signin] adopt: shared record written\n");
  EXPECT_TRUE(requests_to(shared_signin::TICKET_PATH).empty());
  ASSERT_EQ(requests_to(shared_signin::CLIENT_SESSION_PATH).size(), 1u);
  EXPECT_EQ(requests_to(shared_signin::CLIENT_SESSION_PATH)[0].body,
            R"({"ticket":" )" + TICKET + R"(\n"})");
  EXPECT_EQ(record()->user_id, "user-2");
}

// The words of failed mint and adopt jobs; a stored record survives every one of them.
struct WordCase {
  const char* name;
  const char* command;
  std::string input;
  int ticket_status;
  std::string ticket_body;
  int session_status;
  std::string session_body;
  std::string word;
  bool sends;
};

void PrintTo(const WordCase& c, std::ostream* os) { *os << c.name; }

class SigninWordTest : public SigninShellFixture, public ::testing::WithParamInterface<WordCase> {};

INSTANTIATE_TEST_SUITE_P(
    Words, SigninWordTest,
    ::testing::Values(
        WordCase{"BlankAccess", "kelto_signin_mint", " \n\t\u3000", 200, "", 200, "", "bad-token",
                 false},
        WordCase{"EmptyAccess", "kelto_signin_mint", "", 200, "", 200, "", "bad-token", false},
        WordCase{"BlankTicket", "kelto_signin_share", "\r\n ", 200, "", 200, "", "bad-ticket",
                 false},
        WordCase{"TicketOf15Bytes", "kelto_signin_mint", "access", 200,
                 R"({"ticket":"0123456789abcde"})", 200, "", "bad-reply", true},
        WordCase{"TicketRefused", "kelto_signin_mint", "access", 401, "{}", 200, "", "refused",
                 true},
        WordCase{"TicketServerError", "kelto_signin_mint", "access", 503, "{}", 200, "",
                 "unavailable", true},
        WordCase{"SessionRefused", "kelto_signin_share", "ticket", 200, "", 401, "{}", "refused",
                 true},
        WordCase{"SessionNotJson", "kelto_signin_share", "ticket", 200, "", 200, "not json",
                 "bad-reply", true},
        WordCase{"SessionUserIdWithADot", "kelto_signin_share", "ticket", 200, "", 200,
                 session_reply("user.1", REFRESH_B), "no-vault", true},
        WordCase{"SessionShortRefreshToken", "kelto_signin_mint", "access", 200,
                 ticket_reply(TICKET), 200, session_reply("user-3", "short"), "no-vault", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(SigninWordTest, RejectsWithItsWordAndLogsIt) {
  const WordCase& c = GetParam();
  put_record("user-1", REFRESH_A);
  on_ticket(c.ticket_status, c.ticket_body);
  on_session(c.session_status, c.session_body);
  const std::string key = c.command == std::string("kelto_signin_mint") ? "access" : "ticket";
  const std::string job = c.command == std::string("kelto_signin_mint") ? "mint" : "adopt";

  ::testing::internal::CaptureStderr();
  const auto reply = call(c.command, {{key, c.input}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[kelto-signin] " + job + ": " + c.word + "\n");
  EXPECT_EQ(reply->error(), c.word);
  EXPECT_EQ(service_->requests().empty(), !c.sends);
  EXPECT_EQ(record()->refresh_token, REFRESH_A);
  EXPECT_FALSE(lock_file_exists());
  if (!c.sends) {
    EXPECT_FALSE(std::filesystem::exists(dir().path));
  }
}

TEST_F(SigninCommandsTest, MintWithTheServiceDownIsUnavailable) {
  auto down = config();
  down.test_connect_to = {std::string(build::WEB_HOST) + ":443:127.0.0.1:1"};
  client_ = shared_signin::signin_http_client(down);
  EXPECT_EQ(call("kelto_signin_mint", {{"access", "a"}})->error(), "unavailable");
}

TEST_F(SigninCommandsTest, BusyLockSendsNothing) {
  put_record("user-1", REFRESH_A);
  auto held = shared_signin::acquire_device_lock(dir(), 0s);
  ASSERT_TRUE(held.has_value());
  for (const auto& [command, args] :
       std::vector<std::pair<std::string, json>>{{"kelto_signin_mint", {{"access", "a"}}},
                                                 {"kelto_signin_share", {{"ticket", "t"}}},
                                                 {"kelto_signin_forget", json::object()},
                                                 {"kelto_signin_forget_here", json::object()}}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(call(command, args)->error(), "busy");
  }
  EXPECT_TRUE(service_->requests().empty());
  EXPECT_EQ(record()->refresh_token, REFRESH_A);
  EXPECT_EQ(main_window().clear_count, 0);
  EXPECT_TRUE(main_window().navigations.empty());
  EXPECT_EQ(last_seen_signed_out.load(), 0);
}

TEST_F(SigninCommandsTest, SwitchOffMintAndShareAnswerFalseAndDoNothing) {
  env_["KELTO_SHARED_SIGNIN"] = "0";
  EXPECT_EQ(call("kelto_signin_mint", {{"access", ""}})->value(), json(false));
  EXPECT_EQ(call("kelto_signin_share", {{"ticket", "t"}})->value(), json(false));
  EXPECT_TRUE(service_->requests().empty());
  EXPECT_FALSE(std::filesystem::exists(dir().path));
}

TEST_F(SigninCommandsTest, TwoMintsInQuickSuccessionBothRun) {
  on_ticket(200, ticket_reply(TICKET));
  on_session(200, session_reply("user-5", REFRESH_B));
  lock_wait_ = 20s;
  const auto origin = platform::testing::remote_origin(build::BUILTIN_PANEL_URL);
  auto first = app_->invoke("main", origin, "kelto_signin_mint", json{{"access", "a1"}});
  auto second = app_->invoke("main", origin, "kelto_signin_mint", json{{"access", "a2"}});
  ASSERT_TRUE(app_->run_until([&] { return first->answered() && second->answered(); }));
  EXPECT_EQ(first->value(), json(true));
  EXPECT_EQ(second->value(), json(true));
  EXPECT_EQ(requests_to(shared_signin::TICKET_PATH).size(), 2u);
  EXPECT_EQ(record()->user_id, "user-5");
}

TEST_F(SigninCommandsTest, ForgetSignsOutEverywhereFromAnyAdmittedWindow) {
  service_->on(std::string(shared_signin::LOGOUT_PATH), testing::TestHttpsServer::json(200, "{}"));
  put_record("user-1", REFRESH_A);
  open_window("private-1");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call("kelto_signin_forget", json::object(), "private-1")->value(), json(true));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[kelto-signin] forget: record removed\n");
  EXPECT_FALSE(record().has_value());
  EXPECT_EQ(requests_to(shared_signin::LOGOUT_PATH).size(), 1u);
  const auto first_stamp = shared_signin::signed_out_at(dir());
  EXPECT_GT(first_stamp, 0);
  // Nothing local: the watcher does that.
  EXPECT_EQ(main_window().clear_count, 0);
  EXPECT_EQ(last_seen_signed_out.load(), 0);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call("kelto_signin_forget")->value(), json(false));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[kelto-signin] forget: no record\n");
  EXPECT_GT(shared_signin::signed_out_at(dir()), first_stamp);
}

TEST_F(SigninCommandsTest, ForgetWithTheSwitchOffChangesNothing) {
  put_record("user-1", REFRESH_A);
  ASSERT_TRUE(shared_signin::write_stamp(dir(), 5));
  env_["KELTO_SHARED_SIGNIN"] = "0";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call("kelto_signin_forget")->value(), json(false));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(record()->refresh_token, REFRESH_A);
  EXPECT_EQ(shared_signin::signed_out_at(dir()), 5);
}

TEST_F(SigninCommandsTest, ForgetOnAnUnreadableStoreIsNoVault) {
  auto memory = std::make_shared<testing::MemoryStore>();
  store_ = memory;
  memory->fail_read = true;
  EXPECT_EQ(call("kelto_signin_forget")->error(), "no-vault");
  EXPECT_EQ(call("kelto_signin_forget_here")->error(), "no-vault");
  EXPECT_EQ(main_window().clear_count, 0);
}

TEST_F(SigninCommandsTest, ForgetHereClearsAndReturnsToThePanel) {
  service_->on(std::string(shared_signin::LOGOUT_PATH), testing::TestHttpsServer::json(200, "{}"));
  put_record("user-1", REFRESH_A);
  main_window().commit_url(*url::parse("https://" + std::string(build::WEB_HOST) + "/app/x"));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call("kelto_signin_forget_here")->value(), json(true));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[kelto-signin] forget: record removed\n"
            "[kelto-signin] forget: this app clears its cookies now\n");
  EXPECT_FALSE(record().has_value());
  EXPECT_EQ(last_seen_signed_out.load(), shared_signin::signed_out_at(dir()));
  EXPECT_EQ(main_window().clear_count, 1);
  ASSERT_EQ(main_window().navigations.size(), 1u);
  EXPECT_EQ(main_window().navigations[0].href(), url::parse(build::BUILTIN_PANEL_URL)->href());
  // Its own stamp is accounted for: the watcher does not clear a second time.
  EXPECT_TRUE(check_signed_out_elsewhere(main_window().handle(), build::BUILTIN_PANEL_URL));
  EXPECT_EQ(main_window().clear_count, 1);
}

TEST_F(SigninCommandsTest, ForgetHereWithTheSwitchOffStillClearsItsPage) {
  put_record("user-1", REFRESH_A);
  ASSERT_TRUE(shared_signin::write_stamp(dir(), 8));
  env_["KELTO_SHARED_SIGNIN"] = "0";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call("kelto_signin_forget_here")->value(), json(false));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[kelto-signin] forget: this app clears its cookies now\n");
  EXPECT_EQ(record()->refresh_token, REFRESH_A);
  EXPECT_EQ(last_seen_signed_out.load(), 8);
  EXPECT_EQ(main_window().clear_count, 1);
  EXPECT_EQ(main_window().navigations.size(), 1u);
}

TEST_F(SigninCommandsTest, ForgetHereIgnoresAFailingClearAndNavigation) {
  main_window().failing["clear_browsing_data"] = "refused";
  main_window().failing["navigate"] = "refused";
  EXPECT_EQ(call("kelto_signin_forget_here")->value(), json(false));
}

// A job that delivers no result (the runtime no longer runs blocking work) is "worker".
TEST_F(SigninCommandsTest, AJobWithoutAResultIsWorker) {
  app_->app().runtime().close();
  std::optional<JobResult> got;
  forget_shared_signin(app_->app(), [&](JobResult r) { got = std::move(r); });
  ASSERT_TRUE(app_->run_until([&] { return got.has_value(); }));
  EXPECT_EQ(*got, JobResult(std::unexpected("worker")));
  EXPECT_FALSE(std::filesystem::exists(dir().path));
}

}  // namespace
}  // namespace kelto::signin
