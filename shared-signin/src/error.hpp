// The sign-in layer's failure and its error words, and the form of its log line.
#pragma once

#include <string>
#include <string_view>

namespace kelto::shared_signin {

enum class ReplyFailure;

// Why a piece of sign-in work failed; its word is what the page, the command line and the log
// see. Failure texts of the lock, the store and the HTTP client never reach it.
class SigninError {
 public:
  enum class Kind { Busy, Refused, NoVault, Text };

  static SigninError busy() { return SigninError(Kind::Busy, "busy"); }
  static SigninError refused() { return SigninError(Kind::Refused, "refused"); }
  static SigninError no_vault() { return SigninError(Kind::NoVault, "no-vault"); }
  // Any other failure, named by its word ("unavailable", "bad-reply", "bad-token", ...).
  static SigninError text(std::string word) { return SigninError(Kind::Text, std::move(word)); }

  Kind kind() const { return kind_; }
  const std::string& word() const { return word_; }

  friend bool operator==(const SigninError&, const SigninError&) = default;

 private:
  SigninError(Kind kind, std::string word) : kind_(kind), word_(std::move(word)) {}

  Kind kind_;
  std::string word_;
};

// The error word of `error`.
inline const std::string& error_word(const SigninError& error) { return error.word(); }

// A failed service call as a sign-in failure: Refused stays Refused, Unavailable and BadReply
// become the words "unavailable" and "bad-reply".
SigninError from_reply_failure(ReplyFailure failure);

// One log line of the sign-in layer: "[kelto-signin] ", the message and a line feed.
std::string signin_log_line(std::string_view message);

// Writes `signin_log_line(message)` to standard error in one write. The library itself never
// logs; its users do.
void signin_log(std::string_view message);

}  // namespace kelto::shared_signin
