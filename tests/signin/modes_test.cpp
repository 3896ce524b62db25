/*
 * Calls the two command-line modes in-process, without starting the shell binary, and checks what
 * each returns: the line to print, whether it goes to standard error, and the exit code. A test
 * sets up the fixture's record, lock or store, then passes a new context() to signin_state_mode or
 * signout_mode.
 */
#include "signin/modes.hpp"

#include <gtest/gtest.h>

#include "signin_fixture.hpp"

namespace kelto::signin {
namespace {

using namespace std::chrono_literals;

class ModesTest : public SigninFixture {
 protected:
  void SetUp() override {
    SigninFixture::SetUp();
    service_->on(std::string(shared_signin::LOGOUT_PATH),
                 testing::TestHttpsServer::json(200, "{}"));
  }
};

TEST_F(ModesTest, StateLines) {
  EXPECT_EQ(signin_state_mode(context()).line, "shared sign-in: signed out\n");
  put_record("user-1", REFRESH_A);
  const auto in = signin_state_mode(context());
  EXPECT_EQ(in.line, "shared sign-in: signed in\n");
  EXPECT_FALSE(in.to_stderr);
  EXPECT_EQ(in.exit_code, 0);
  // This is well-formed JSON with a refresh token, but the user id "a.b" breaks the record rules,
  // so the entry counts as signed out.
  put_secret(R"({"v":1,"user_id":"a.b","refresh_token":")" + REFRESH_A + R"(","updated_at":1})");
  EXPECT_EQ(signin_state_mode(context()).line, "shared sign-in: signed out\n");
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(ModesTest, SignOutLines) {
  put_record("user-1", REFRESH_A);
  auto out = signout_mode(context());
  EXPECT_EQ(out.line, "shared sign-in: signed out (record removed)\n");
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_FALSE(out.to_stderr);
  EXPECT_EQ(signout_mode(context()).line, "shared sign-in: signed out (no record)\n");

  // A record that breaks the rules is deleted all the same and counts as none.
  put_secret("[1]");
  EXPECT_EQ(signout_mode(context()).line, "shared sign-in: signed out (no record)\n");
  EXPECT_FALSE(load_record(context())->has_value());
  // The raw entry is read because a broken record still in the store also reads as signed out;
  // only an empty entry proves the deletion.
  auto raw = store_->read_secret(*shared_signin::vault_entry(context()));
  ASSERT_TRUE(raw.has_value());
  EXPECT_FALSE(raw->has_value());
}

TEST_F(ModesTest, SignOutFailures) {
  auto held = shared_signin::acquire_device_lock(dir(), 0s);
  ASSERT_TRUE(held.has_value());
  auto busy = signout_mode(context());
  EXPECT_EQ(busy.line, "shared sign-in: sign-out failed (busy)\n");
  EXPECT_TRUE(busy.to_stderr);
  EXPECT_EQ(busy.exit_code, 2);
  // The lock must be free before the next part, or the sign-out would report busy again instead of
  // reaching the failing store.
  shared_signin::release_device_lock(*held);

  auto memory = std::make_shared<testing::MemoryStore>();
  memory->fail_read = true;
  store_ = memory;
  auto no_vault = signout_mode(context());
  EXPECT_EQ(no_vault.line, "shared sign-in: sign-out failed (no-vault)\n");
  EXPECT_EQ(no_vault.exit_code, 2);
  // The same failing store is exit code 2 for the sign-out, but the state mode simply answers
  // signed out.
  EXPECT_EQ(signin_state_mode(context()).line, "shared sign-in: signed out\n");
}

}  // namespace
}  // namespace kelto::signin
