// An owned file descriptor and whole writes to one.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <expected>
#include <string_view>
#include <utility>

namespace kelto::posix {

// A failed system call: its errno value. The caller makes its own text from it.
struct Error {
  int code = 0;
};

template <class T>
using Result = std::expected<T, Error>;

// The current errno as a failure.
inline std::unexpected<Error> last_error() { return std::unexpected(Error{errno}); }

// A file descriptor, closed when its holder goes away.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Writes all of `bytes` to `fd`, again after an interruption or a short write. A write that
// takes nothing fails with EIO rather than spinning.
Result<void> write_all(int fd, std::string_view bytes);

}  // namespace kelto::posix
