#include "signin/handoff.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "shared-signin/src/url/pct_encode.hpp"
#include "signin_fixture.hpp"

namespace kelto::signin {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view NEXT_OF_PANEL =
    "%2Fapp%2Finsurance-risk%3Fstandalone%3D1%26sv%3D1.0.0.13";

enum class After { Untouched, Deleted, Renewed };

// One row of the outcome table: what the service answers and what must follow.
struct HandoffCase {
  const char* name;
  bool with_record;
  int refresh_status;
  std::string refresh_body;
  int ticket_status;
  std::string ticket_body;
  std::optional<StartStatus> status;  // nothing: a hand-off address
  After after;
  int ticket_requests;
};

void PrintTo(const HandoffCase& c, std::ostream* os) { *os << c.name; }

class HandoffTest : public SigninFixture, public ::testing::WithParamInterface<HandoffCase> {};

const std::string RENEWED = R"({"token":"access-NEW","refreshToken":")" + REFRESH_B + "\"}";

INSTANTIATE_TEST_SUITE_P(
    Outcomes, HandoffTest,
    ::testing::Values(
        HandoffCase{"NoRecord", false, 200, RENEWED, 200, "", StartStatus::NoRecord,
                    After::Untouched, 0},
        HandoffCase{"RefreshRefused401", true, 401, "{}", 200, "", StartStatus::Refused,
                    After::Deleted, 0},
        HandoffCase{"RefreshRefused403", true, 403, "{}", 200, "", StartStatus::Refused,
                    After::Deleted, 0},
        HandoffCase{"RefreshServerError", true, 502, "{}", 200, "", StartStatus::Offline,
                    After::Untouched, 0},
        HandoffCase{"RefreshWithoutRefreshToken", true, 200, R"({"token":"t"})", 200, "",
                    StartStatus::Offline, After::Untouched, 0},
        HandoffCase{"RefreshNotJson", true, 200, "<html>", 200, "", StartStatus::Offline,
                    After::Untouched, 0},
        HandoffCase{"RenewedTokenTooShort", true, 200, R"({"token":"t","refreshToken":"short"})",
                    200, "", StartStatus::NoVault, After::Untouched, 0},
        HandoffCase{"RenewedTokenBadCharacter", true, 200,
                    R"({"token":"t","refreshToken":"refresh token with spaces"})", 200, "",
                    StartStatus::NoVault, After::Untouched, 0},
        HandoffCase{"TicketRefused", true, 200, RENEWED, 403, "{}", StartStatus::Refused,
                    After::Deleted, 1},
        HandoffCase{"TicketServerError", true, 200, RENEWED, 500, "{}", StartStatus::Offline,
                    After::Renewed, 1},
        HandoffCase{"TicketTooShort", true, 200, RENEWED, 200, R"({"ticket":"0123456789abcde"})",
                    StartStatus::Offline, After::Renewed, 1},
        HandoffCase{"TicketReceived", true, 200, RENEWED, 200, R"({"ticket":"tick+et/0123456789"})",
                    std::nullopt, After::Renewed, 1},
        HandoffCase{"EmptyAccessTokenIsSentAsIs", true, 200,
                    R"({"token":"","refreshToken":")" + REFRESH_B + "\"}", 200,
                    R"({"ticket":"0123456789abcdef"})", std::nullopt, After::Renewed, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(HandoffTest, OutcomeRecordAndLogLine) {
  const HandoffCase& c = GetParam();
  if (c.with_record) put_record("user-1", REFRESH_A);
  on_refresh(c.refresh_status, c.refresh_body);
  on_ticket(c.ticket_status, c.ticket_body);
  ASSERT_TRUE(shared_signin::write_stamp(dir(), 1234));

  ::testing::internal::CaptureStderr();
  const auto outcome = start_signin_handoff(services(), build::BUILTIN_PANEL_URL);
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(last_seen_signed_out.load(), 1234);
  EXPECT_FALSE(lock_file_exists());
  if (c.status) {
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), *c.status);
    EXPECT_EQ(log, "[kelto-signin] start: own sign-in (" +
                       std::string(start_status_word(*c.status)) + ")\n");
  } else {
    ASSERT_TRUE(outcome.has_value());
    const std::string ticket = nlohmann::json::parse(c.ticket_body)["ticket"];
    EXPECT_EQ(*outcome, std::string(build::SERVICE_BASE) +
                            "/api/sso/session?ticket=" + shared_signin::pct_encode(ticket) +
                            "&next=" + std::string(NEXT_OF_PANEL));
    EXPECT_EQ(log, "[kelto-signin] start: shared session \u2192 ticket hand-off\n");
  }

  const auto stored = record();
  switch (c.after) {
    case After::Untouched:
      if (c.with_record) {
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->refresh_token, REFRESH_A);
      } else {
        EXPECT_FALSE(stored.has_value());
      }
      break;
    case After::Deleted:
      EXPECT_FALSE(stored.has_value());
      break;
    case After::Renewed:
      ASSERT_TRUE(stored.has_value());
      EXPECT_EQ(stored->user_id, "user-1");
      EXPECT_EQ(stored->refresh_token, REFRESH_B);
      break;
  }

  const auto refreshes = requests_to(shared_signin::REFRESH_PATH);
  EXPECT_EQ(refreshes.size(), c.with_record ? 1u : 0u);
  if (!refreshes.empty()) {
    EXPECT_EQ(refreshes[0].body, R"({"refreshToken":")" + REFRESH_A + "\"}");
  }
  const auto tickets = requests_to(shared_signin::TICKET_PATH);
  ASSERT_EQ(tickets.size(), static_cast<std::size_t>(c.ticket_requests));
  if (!tickets.empty()) {
    const std::string token = nlohmann::json::parse(c.refresh_body)["token"];
    // The server trims the blank after "Bearer" when the token is empty.
    const auto bearer = tickets[0].header("authorization");
    EXPECT_EQ(token.empty() ? bearer.value_or("") + " " : bearer.value_or(""), "Bearer " + token);
  }
}

TEST_F(SigninFixture, HandoffBusyLockTouchesNothingButTheLastSeenStamp) {
  put_record("user-1", REFRESH_A);
  on_refresh(200, RENEWED);
  ASSERT_TRUE(shared_signin::write_stamp(dir(), 77));
  auto held = shared_signin::acquire_device_lock(dir(), 0s);
  ASSERT_TRUE(held.has_value());

  ::testing::internal::CaptureStderr();
  const auto outcome = start_signin_handoff(services(), build::BUILTIN_PANEL_URL);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[kelto-signin] start: own sign-in (busy)\n");
  EXPECT_EQ(outcome.error(), StartStatus::Busy);
  EXPECT_EQ(last_seen_signed_out.load(), 77);
  EXPECT_TRUE(service_->requests().empty());
  EXPECT_EQ(record()->refresh_token, REFRESH_A);
  EXPECT_TRUE(lock_file_exists());  // still the other holder's
}

TEST_F(SigninFixture, HandoffStoreFailures) {
  auto memory = std::make_shared<testing::MemoryStore>();
  store_ = memory;
  put_record("user-1", REFRESH_A);
  on_refresh(200, RENEWED);

  memory->fail_read = true;
  EXPECT_EQ(start_signin_handoff(services(), build::BUILTIN_PANEL_URL).error(),
            StartStatus::NoVault);
  EXPECT_TRUE(service_->requests().empty());

  // The renewed record cannot be written: the old one stays, and no ticket is asked for.
  memory->fail_read = false;
  memory->fail_write = true;
  EXPECT_EQ(start_signin_handoff(services(), build::BUILTIN_PANEL_URL).error(),
            StartStatus::NoVault);
  EXPECT_EQ(record()->refresh_token, REFRESH_A);
  EXPECT_TRUE(requests_to(shared_signin::TICKET_PATH).empty());
  EXPECT_FALSE(lock_file_exists());
}

TEST_F(SigninFixture, HandoffNextPathComesFromASameHostStartAddress) {
  put_record("user-1", REFRESH_A);
  on_refresh(200, RENEWED);
  on_ticket(200, ticket_reply(TICKET));
  const auto outcome = start_signin_handoff(
      services(), "https://" + std::string(build::WEB_HOST) + "/app/other?x=1#frag");
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->ends_with("&next=%2Fapp%2Fother%3Fx%3D1%23frag")) << *outcome;
}

// The setup hook's step: with the switch off it does no sign-in work and nothing follows; on, the
// hand-off runs off the main thread and its address comes back on it.
TEST_F(SigninFixture, StartupStepWithTheSwitchOffDoesNoSigninWork) {
  put_record("user-1", REFRESH_A);
  on_refresh(200, RENEWED);
  ASSERT_TRUE(shared_signin::write_stamp(dir(), 99));
  env_["KELTO_SHARED_SIGNIN"] = " 0\n";
  platform::PlatformConfig config;
  platform::testing::TestApp app(config);
  app.app().manage(services());
  std::vector<std::optional<std::string>> outcomes;
  std::thread::id done_on;
  const auto done = [&](std::optional<std::string> address) {
    outcomes.push_back(std::move(address));
    done_on = std::this_thread::get_id();
  };

  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(startup_signin_step(app.app(), build::BUILTIN_PANEL_URL, done));
  ASSERT_TRUE(app.run_until_idle());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[kelto-signin] start: off\n");
  EXPECT_TRUE(outcomes.empty());
  EXPECT_EQ(last_seen_signed_out.load(), 0);
  EXPECT_TRUE(service_->requests().empty());
  EXPECT_EQ(record()->refresh_token, REFRESH_A);

  // On again, the same step hands off.
  env_.erase("KELTO_SHARED_SIGNIN");
  on_ticket(200, ticket_reply(TICKET));
  EXPECT_TRUE(startup_signin_step(app.app(), build::BUILTIN_PANEL_URL, done));
  ASSERT_TRUE(app.run_until([&] { return !outcomes.empty(); }));
  ASSERT_TRUE(app.run_until_idle());
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_TRUE(outcomes[0].has_value());
  EXPECT_TRUE(
      outcomes[0]->starts_with(std::string(build::SERVICE_BASE) + "/api/sso/session?ticket="));
  EXPECT_EQ(done_on, std::this_thread::get_id());
  EXPECT_EQ(last_seen_signed_out.load(), 99);
}

// Another shell signs out while this one waits for the lock at start-up: a renewal written after
// that sign-out keeps it seen, so the watcher does not end the hand-off session; a start that
// writes nothing leaves the sign-out to the watcher.
TEST_F(SigninFixture, HandoffAfterASignOutMadeWhileItWaited) {
  struct Case {
    const char* name;
    int refresh_status;
    std::int64_t seen_after;
  };
  const Case cases[] = {{"renewed and handed off", 200, 2000}, {"offline", 502, 1234}};
  lock_wait_ = 10s;
  for (const auto& c : cases) {
    put_record("user-1", REFRESH_A);
    on_refresh(c.refresh_status, RENEWED);
    on_ticket(200, R"({"ticket":"0123456789abcdef"})");
    ASSERT_TRUE(shared_signin::write_stamp(dir(), 1234));
    last_seen_signed_out.store(0);
    auto held = shared_signin::acquire_device_lock(dir(), 0s);
    ASSERT_TRUE(held.has_value());
    std::thread start([&] { (void)start_signin_handoff(services(), build::BUILTIN_PANEL_URL); });
    // The step has read the stamp of before and waits for the lock.
    while (last_seen_signed_out.load() != 1234) std::this_thread::yield();
    ASSERT_TRUE(shared_signin::write_stamp(dir(), 2000));
    shared_signin::release_device_lock(*held);
    start.join();
    EXPECT_EQ(last_seen_signed_out.load(), c.seen_after) << c.name;
  }
}

}  // namespace
}  // namespace kelto::signin
