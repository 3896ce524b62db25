/*
 * Maps failed service calls to sign-in errors and writes log lines to standard error. signin_log
 * has signin_log_line build the whole line first, so that prefix, message and line feed go out
 * together.
 */
#include "shared-signin/src/error.hpp"

#include <unistd.h>

#include <cerrno>

#include "posix/fd.hpp"
#include "shared-signin/src/net/client.hpp"

namespace kelto::shared_signin {

SigninError from_reply_failure(ReplyFailure failure) {
  switch (failure) {
    case ReplyFailure::Refused:
      return SigninError::refused();
    case ReplyFailure::Unavailable:
      return SigninError::text("unavailable");
    case ReplyFailure::BadReply:
      return SigninError::text("bad-reply");
  }
  // Reached only by a value outside the listed enumerators, which counts as a bad reply.
  return SigninError::text("bad-reply");
}

std::string signin_log_line(std::string_view message) {
  std::string line = "[kelto-signin] ";
  line += message;
  line += '\n';
  return line;
}

void signin_log(std::string_view message) {
  // Nothing is left to tell of a log line that cannot be written.
  (void)posix::write_all(STDERR_FILENO, signin_log_line(message));
}

}  // namespace kelto::shared_signin
