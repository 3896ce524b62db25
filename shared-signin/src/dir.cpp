/*
 * Chooses the sign-in directory from environment variables and opens it as a descriptor.
 * signin_dir_from takes the lookup as a parameter, and signin_dir supplies the process
 * environment. The choice also records whether the folder lies in a shared temporary directory,
 * and open_signin_dir uses that flag to pick between the ownership-checked opening and a plain
 * one.
 */
#include "shared-signin/src/dir.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "posix/private_dir.hpp"
#include "text/text.hpp"

namespace kelto::shared_signin {
namespace {

std::optional<std::string> non_empty(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::string errno_text(const char* what, int code) {
  return std::string(what) + ": " + std::strerror(code);
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::uint32_t home_hash(std::string_view bytes) {
  // The low half of a product depends only on the low halves of its factors, so 32-bit arithmetic
  // with the low halves of the FNV constants gives the same bits as the full hash.
  std::uint32_t hash = 0x84222325u;
  for (const char c : bytes) {
    // Without the cast, a byte from 0x80 up could be sign-extended and flip the upper bits too.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x1b3u;
  }
  return hash;
}

std::string signin_folder_name(const std::optional<std::string>& home) {
  std::string_view bytes;
  // An absent, empty or non-UTF-8 home hashes no bytes and yields "kelto-signin-84222325".
  if (home && kelto::text::is_valid_utf8(*home)) bytes = *home;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(home_hash(bytes)));
  return std::string("kelto-signin-") + hex;
}

SigninDir signin_dir_from(const EnvLookup& env) {
  // An explicit directory is used as it stands, with no hashed folder name appended.
  if (auto given = non_empty(env, "KELTO_SIGNIN_DIR")) return SigninDir{*given, false};
  const std::string name = signin_folder_name(env("HOME"));
  if (auto runtime = non_empty(env, "XDG_RUNTIME_DIR")) {
    return SigninDir{std::filesystem::path(*runtime) / name, false};
  }
  const std::string temp = non_empty(env, "TMPDIR").value_or("/tmp");
  return SigninDir{std::filesystem::path(temp) / name, true};
}

SigninDir signin_dir() { return signin_dir_from(process_env); }

namespace detail {

std::expected<posix::UniqueFd, std::string> open_signin_dir(const SigninDir& dir, bool create) {
  if (dir.path.empty()) return std::unexpected("sign-in directory: empty path");
  std::error_code ec;
  if (dir.in_shared_temp) {
    // Only the parents are made here. The last folder is left to open_private_dir, because
    // create_directories would accept an existing one whoever owns it.
    if (create && dir.path.has_parent_path()) {
      std::filesystem::create_directories(dir.path.parent_path(), ec);
      if (ec) return std::unexpected("sign-in directory: " + ec.message());
    }
    auto opened = posix::open_private_dir(dir.path, {.create = create});
    if (opened) return std::move(*opened);
    if (opened.error().not_owned) {
      return std::unexpected("sign-in directory: not owned by the current user");
    }
    return std::unexpected(errno_text("sign-in directory", opened.error().code));
  }
  if (create) {
    std::filesystem::create_directories(dir.path, ec);
    if (ec) return std::unexpected("sign-in directory: " + ec.message());
  }
  // O_DIRECTORY makes the open fail when the path names something other than a directory.
  posix::UniqueFd fd(::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno_text("sign-in directory", errno));
  return fd;
}

}  // namespace detail
}  // namespace kelto::shared_signin
