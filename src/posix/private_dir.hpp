// The rule for a folder of this user's own in a place that others can write to, or could have
// prepared: it is a real folder, never reached through a link, and owned by this user.
#pragma once

#include <expected>
#include <filesystem>

#include "posix/fd.hpp"

namespace kelto::posix {

struct PrivateDirRules {
  // Make the folder (mode 0700) when it is missing; its parent must exist.
  bool create = false;
  // Take the group's and others' permissions from a folder that has any.
  bool narrow = false;
};

// Why a folder was not opened: a system call failed (`code` is its errno), or the folder
// belongs to another user (`not_owned`, with `code` EACCES).
struct PrivateDirError {
  int code = 0;
  bool not_owned = false;
};

// Opens the folder at `path` under `rules`. Whatever is at the path is judged through the
// descriptor that was opened without following a link, so a folder planted by someone else is
// never used.
std::expected<UniqueFd, PrivateDirError> open_private_dir(const std::filesystem::path& path,
                                                          PrivateDirRules rules);

// Makes `path` and each missing folder on the way to it with mode 0700.
Result<void> make_private_dirs(const std::filesystem::path& path);

}  // namespace kelto::posix
