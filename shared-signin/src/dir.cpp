#include "shared-signin/src/dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "text/text.hpp"

namespace kelto::shared_signin {
namespace {

std::optional<std::string> non_empty(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::uint32_t home_hash(std::string_view bytes) {
  std::uint32_t hash = 0x84222325u;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x1b3u;
  }
  return hash;
}

std::string signin_folder_name(const std::optional<std::string>& home) {
  std::string_view bytes;
  if (home && kelto::text::is_valid_utf8(*home)) bytes = *home;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(home_hash(bytes)));
  return std::string("kelto-signin-") + hex;
}

SigninDir signin_dir_from(const EnvLookup& env) {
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

std::expected<UniqueFd, std::string> open_signin_dir(const SigninDir& dir, bool create) {
  if (dir.path.empty()) return std::unexpected("sign-in directory: empty path");
  if (create) {
    std::error_code ec;
    if (dir.in_shared_temp) {
      if (dir.path.has_parent_path())
        std::filesystem::create_directories(dir.path.parent_path(), ec);
      if (ec) return std::unexpected("sign-in directory: " + ec.message());
      if (::mkdir(dir.path.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(errno_text("sign-in directory"));
      }
    } else {
      std::filesystem::create_directories(dir.path, ec);
      if (ec) return std::unexpected("sign-in directory: " + ec.message());
    }
  }
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (dir.in_shared_temp) flags |= O_NOFOLLOW;
  UniqueFd fd(::open(dir.path.c_str(), flags));
  if (!fd) return std::unexpected(errno_text("sign-in directory"));
  if (dir.in_shared_temp) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_text("sign-in directory"));
    if (st.st_uid != ::geteuid()) {
      return std::unexpected("sign-in directory: not owned by the current user");
    }
  }
  return fd;
}

}  // namespace detail
}  // namespace kelto::shared_signin
