#include "shared-signin/src/stamp.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <string>

#include "text/text.hpp"

namespace kelto::shared_signin {
namespace {

// The stamp file is small; anything past this is not a stamp and reads as 0.
constexpr std::size_t STAMP_READ_LIMIT = 4096;

}  // namespace

std::int64_t parse_stamp(std::string_view bytes) {
  if (!kelto::text::is_valid_utf8(bytes)) return 0;
  std::string_view text = kelto::text::trim_white_space(bytes);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  // Parse the digits as unsigned so that the most negative value still fits.
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) return magnitude <= max ? static_cast<std::int64_t>(magnitude) : 0;
  if (magnitude > max + 1) return 0;
  return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min()
                              : -static_cast<std::int64_t>(magnitude);
}

std::int64_t signed_out_at(const SigninDir& dir) {
  auto dir_fd = detail::open_signin_dir(dir, false);
  if (!dir_fd) return 0;
  detail::UniqueFd fd(
      ::openat(dir_fd->get(), STAMP_FILE_NAME, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return 0;
  std::string bytes;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 0;
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > STAMP_READ_LIMIT) return 0;
  }
  return parse_stamp(bytes);
}

std::int64_t next_stamp(std::int64_t now, std::int64_t previous) {
  // The stamp must grow; at the top of the range it cannot, so it stays there.
  if (previous == std::numeric_limits<std::int64_t>::max()) return previous;
  return now > previous + 1 ? now : previous + 1;
}

bool write_stamp(const SigninDir& dir, std::int64_t stamp) {
  auto dir_fd = detail::open_signin_dir(dir, true);
  if (!dir_fd) return false;
  detail::UniqueFd fd(::openat(dir_fd->get(), STAMP_FILE_NAME,
                               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                               0644));
  if (!fd) return false;
  return detail::write_all(fd.get(), std::to_string(stamp) + "\n");
}

}  // namespace kelto::shared_signin
