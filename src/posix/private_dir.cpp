/*
 * Opens a folder first and checks owner and mode on the descriptor, so swapping the path
 * afterwards changes nothing. A second function builds whole folder chains.
 */
#include "posix/private_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kelto::posix {
namespace {

std::unexpected<PrivateDirError> failed() { return std::unexpected(PrivateDirError{errno}); }

}  // namespace

std::expected<UniqueFd, PrivateDirError> open_private_dir(const std::filesystem::path& path,
                                                          PrivateDirRules rules) {
  // EEXIST passes whatever is there; the open below refuses a file or link.
  if (rules.create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return failed();
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return failed();
  struct stat info {};
  if (::fstat(dir.get(), &info) != 0) return failed();
  if (info.st_uid != ::geteuid()) return std::unexpected(PrivateDirError{EACCES, true});
  // Mode 0750 leaves 050 under the mask and becomes 0700; 0700 leaves 0 and is untouched.
  if (rules.narrow && (info.st_mode & 077) != 0 && ::fchmod(dir.get(), 0700) != 0) {
    return failed();
  }
  return dir;
}

Result<void> make_private_dirs(const std::filesystem::path& path) {
  std::filesystem::path partial;
  for (const auto& part : path) {
    partial /= part;
    // For "a/b" this makes "a", then "a/b"; existing folders keep their mode.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  }
  return {};
}

}  // namespace kelto::posix
