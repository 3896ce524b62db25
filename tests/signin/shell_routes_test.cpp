// The sign-in commands behind the shell's own dispatcher and own-page check.
#include <gtest/gtest.h>

#include "main/dispatch.hpp"
#include "signin_fixture.hpp"

namespace kelto::signin {
namespace {

using nlohmann::json;

class ShellRoutesTest : public SigninShellFixture {
 protected:
  void SetUp() override {
    // Set before the base SetUp, which therefore already runs with the shell's own dispatcher in
    // place.
    handler_ = CommandDispatcher{};
    SigninShellFixture::SetUp();
  }
};

TEST_F(ShellRoutesTest, EachCommandReachesTheSigninLayer) {
  service_->on(std::string(shared_signin::LOGOUT_PATH), testing::TestHttpsServer::json(200, "{}"));
  open_window("kelto-battle-1");
  EXPECT_EQ(call("kelto_signin_state")->value(), json({{"signed_in", false}}));
  put_record("user-1", REFRESH_A);
  EXPECT_EQ(call("kelto_signin_state")->value(), json({{"signed_in", true}}));
  // The window label decides here: the same command has just succeeded from the default caller,
  // and "kelto-battle-1" may still call kelto_signin_forget below.
  EXPECT_EQ(call("kelto_signin_state", json::object(), "kelto-battle-1")->error(), "no");
  EXPECT_EQ(call("kelto_signin_mint", {{"access", " "}})->error(), "bad-token");
  EXPECT_EQ(call("kelto_signin_share", {{"ticket", ""}})->error(), "bad-ticket");
  EXPECT_EQ(call("kelto_signin_forget_here", json::object(), "kelto-battle-1")->error(), "no");
  // A frame of the sibling product inside the panel page of "main".
  const auto sibling =
      platform::testing::remote_origin(std::string("https://") + build::SIBLING_PRODUCT_HOST);
  // The label "main" is not enough by itself; a caller from another origin inside that window is
  // refused too.
  EXPECT_EQ(call("kelto_signin_state", json::object(), "main", sibling)->error(), "no");
  // The token "a" is not blank, unlike the " " above that gave bad-token, so this "no" comes from
  // the origin.
  EXPECT_EQ(call("kelto_signin_mint", {{"access", "a"}}, "main", sibling)->error(), "no");
  EXPECT_EQ(call("kelto_signin_forget_here", json::object(), "main", sibling)->error(), "no");
  // The record put above is still stored, since the refused calls left it alone.
  EXPECT_EQ(call("kelto_signin_forget", json::object(), "kelto-battle-1")->value(), json(true));
  EXPECT_EQ(call("kelto_signin_forget_here")->value(), json(false));
  // One clear in total over the whole test, so the refused kelto_signin_forget_here calls did not
  // add any.
  EXPECT_EQ(main_window().clear_count, 1);
}

}  // namespace
}  // namespace kelto::signin
