// The sign-in directory that all of the family's shells of one user share.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "posix/fd.hpp"

namespace kelto::shared_signin {

// Where the device lock and the signed-out stamp live.
struct SigninDir {
  std::filesystem::path path;
  // True when the folder lies in the shared temporary directory: then it must be a real
  // directory owned by the current user (created with mode 0700), or it is not used at all,
  // since any other user could have made it first.
  bool in_shared_temp = false;

  friend bool operator==(const SigninDir&, const SigninDir&) = default;
};

// Reads one environment variable as bytes; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> process_env(const char* name);

// The low 32 bits of the 64-bit FNV-1a hash of `bytes`.
std::uint32_t home_hash(std::string_view bytes);

// "kelto-signin-" and the hash of `home` as 8 lower-case hex digits; an absent or non-UTF-8
// `home` contributes no bytes.
std::string signin_folder_name(const std::optional<std::string>& home);

// The sign-in directory as `env` describes it: `KELTO_SIGNIN_DIR` as given, else the folder
// under `XDG_RUNTIME_DIR`, else under the temporary directory (`TMPDIR` or /tmp). Not created.
SigninDir signin_dir_from(const EnvLookup& env);

// The sign-in directory of this process.
SigninDir signin_dir();

namespace detail {

// Opens the directory for the lock and the stamp, creating it (and its parents) first when
// `create` is set. A folder in the shared temporary directory must be a real directory owned by
// the current user; anything else is refused with a failure text.
std::expected<posix::UniqueFd, std::string> open_signin_dir(const SigninDir& dir, bool create);

}  // namespace detail
}  // namespace kelto::shared_signin
