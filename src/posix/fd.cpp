/*
 * Drains a byte view through repeated write calls; an empty view succeeds without any.
 */
#include "posix/fd.hpp"

#include <cerrno>
#include <cstddef>

namespace kelto::posix {

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Earlier passes may have written part; the error does not tell how much.
      return last_error();
    }
    if (n == 0) return std::unexpected(Error{EIO});
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace kelto::posix
