/*
 * Pins the words that sign-in errors turn into, the mapping from a failed reply to such an error,
 * and the exact form of a log line.
 */
#include <gtest/gtest.h>

#include "shared-signin/src/shared_signin.hpp"

namespace kelto::shared_signin {
namespace {

TEST(SigninErrorTest, WordsAndReplyFailures) {
  EXPECT_EQ(error_word(SigninError::busy()), "busy");
  EXPECT_EQ(error_word(SigninError::refused()), "refused");
  EXPECT_EQ(error_word(SigninError::no_vault()), "no-vault");
  EXPECT_EQ(error_word(SigninError::text("bad-ticket")), "bad-ticket");

  // Only Refused maps to an error with a constructor of its own; the other two become text errors,
  // whose word is the text itself.
  EXPECT_EQ(from_reply_failure(ReplyFailure::Refused), SigninError::refused());
  EXPECT_EQ(from_reply_failure(ReplyFailure::Unavailable), SigninError::text("unavailable"));
  EXPECT_EQ(from_reply_failure(ReplyFailure::BadReply), SigninError::text("bad-reply"));
}

TEST(SigninErrorTest, LogLineForm) {
  EXPECT_EQ(signin_log_line("forget: no record"), "[kelto-signin] forget: no record\n");
}

}  // namespace
}  // namespace kelto::shared_signin
