#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace kelto::platform {

// A failure of the platform, carried as its display text.
struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

// Builds the failure side of a Result.
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

// The display text of a platform failure, as commands pass it on to the page unchanged.
inline const std::string& framework_error_text(const Error& error) { return error.message; }

// Ends the process after one line on standard error: for states that cannot happen.
[[noreturn]] void fatal(std::string_view line);

// The text of every request made after the event loop has ended.
inline constexpr std::string_view k_loop_gone = "the event loop is gone";

}  // namespace kelto::platform
