#include "shared-signin/src/stamp.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <limits>
#include <string>

#include "posix/fd.hpp"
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
  posix::UniqueFd fd(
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
  return detail::write_stamp(dir, stamp, [](detail::StampStep) {});
}

namespace detail {

bool write_stamp(const SigninDir& dir, std::int64_t stamp,
                 const std::function<void(StampStep)>& at) {
  auto dir_fd = open_signin_dir(dir, true);
  if (!dir_fd) return false;
  struct stat existing {};
  if (::fstatat(dir_fd->get(), STAMP_FILE_NAME, &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(existing.st_mode)) {
    return false;
  }
  // A name of this writer's own: the device lock keeps writers apart, but a lock taken over from
  // a holder still alive must not let two writers share one half-written file.
  static std::atomic<unsigned> counter{0};
  const std::string temp_name = std::string(STAMP_FILE_NAME) + "." + std::to_string(::getpid()) +
                                "." + std::to_string(counter.fetch_add(1)) + ".new";
  const auto create = [&] {
    return posix::UniqueFd(
        ::openat(dir_fd->get(), temp_name.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644));
  };
  posix::UniqueFd fd = create();
  if (!fd && errno == EEXIST) {
    // Left by a writer that was killed and whose process id this one has now.
    (void)::unlinkat(dir_fd->get(), temp_name.c_str(), 0);
    fd = create();
  }
  if (!fd) return false;
  at(StampStep::Opened);
  const auto discard = [&] {
    (void)::unlinkat(dir_fd->get(), temp_name.c_str(), 0);
    return false;
  };
  if (!posix::write_all(fd.get(), std::to_string(stamp) + "\n")) return discard();
  at(StampStep::Written);
  // On disk before the name points at it, so that a crash of the machine cannot leave an empty
  // stamp behind either.
  if (::fsync(fd.get()) != 0) return discard();
  fd.reset();
  at(StampStep::Synced);
  if (::renameat(dir_fd->get(), temp_name.c_str(), dir_fd->get(), STAMP_FILE_NAME) != 0) {
    return discard();
  }
  at(StampStep::Renamed);
  return true;
}

}  // namespace detail
}  // namespace kelto::shared_signin
