#include "shared-signin/src/error.hpp"

#include <unistd.h>

#include <cerrno>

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
  return SigninError::text("bad-reply");
}

std::string signin_log_line(std::string_view message) {
  std::string line = "[kelto-signin] ";
  line += message;
  line += '\n';
  return line;
}

void signin_log(std::string_view message) {
  const std::string line = signin_log_line(message);
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace kelto::shared_signin
