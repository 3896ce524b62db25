#include <unistd.h>

#include <cstdlib>

#include "platform/concat.hpp"
#include "platform/os.hpp"
#include "platform/paths.hpp"

namespace kelto::platform::paths {

using detail::concat;

namespace {

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > at) parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return parts;
}

// The path without trailing slashes ("/" stays "/").
std::string_view trim_trailing(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

std::string env_or(const char* name, std::string_view fallback_below_home) {
  const char* value = std::getenv(name);
  if (value != nullptr && *value == '/') return value;
  const char* home = std::getenv("HOME");
  return concat({home != nullptr ? home : "", "/", fallback_below_home});
}

}  // namespace

std::string normalize(std::string_view path) {
  bool absolute = is_absolute(path);
  std::vector<std::string_view> kept;
  for (std::string_view part : components(path)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(part);
      }
      continue;
    }
    kept.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  if (out.empty()) out = ".";
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (is_absolute(part) || joined.empty()) {
      joined = part;
    } else {
      joined += '/';
      joined += part;
    }
  }
  return normalize(joined);
}

Result<std::string> resolve(const std::vector<std::string>& parts) {
  std::error_code error;
  auto cwd = std::filesystem::current_path(error);
  if (error) return fail(os::io_error_text(error.value()));
  std::vector<std::string> all{cwd.string()};
  all.insert(all.end(), parts.begin(), parts.end());
  return join(all);
}

Result<std::string> basename(std::string_view path, std::string_view ext) {
  auto parts = components(trim_trailing(path));
  if (parts.empty() || parts.back() == "..") return fail("the path has no base name");
  std::string name(parts.back());
  if (!ext.empty() && name.size() > ext.size() && name.ends_with(ext)) {
    name.resize(name.size() - ext.size());
  }
  return name;
}

Result<std::string> dirname(std::string_view path) {
  std::string_view trimmed = trim_trailing(path);
  if (trimmed.empty() || trimmed == "/") return fail("the path has no parent");
  std::size_t slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return fail("the path has no parent");
  std::string_view parent = trimmed.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return std::string("/");
  return std::string(parent);
}

Result<std::string> extname(std::string_view path) {
  auto name = basename(path);
  if (!name) return fail("the path has no extension");
  std::size_t dot = name->rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string::npos || dot == 0) return fail("the path has no extension");
  return name->substr(dot + 1);
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

Result<std::string> resolve_directory(std::uint64_t directory, std::string_view path,
                                      const AppInfo& info) {
  std::string base;
  const std::string& app = info.identifier;
  switch (directory) {
    case 1:
      base = env_or("XDG_MUSIC_DIR", "Music");
      break;
    case 2:
      base = env_or("XDG_CACHE_HOME", ".cache");
      break;
    case 3:
      base = env_or("XDG_CONFIG_HOME", ".config");
      break;
    case 4:
    case 5:
      base = env_or("XDG_DATA_HOME", ".local/share");
      break;
    case 6:
      base = env_or("XDG_DOCUMENTS_DIR", "Documents");
      break;
    case 7:
      base = env_or("XDG_DOWNLOAD_DIR", "Downloads");
      break;
    case 8:
      base = env_or("XDG_PICTURES_DIR", "Pictures");
      break;
    case 9:
      base = env_or("XDG_PUBLICSHARE_DIR", "Public");
      break;
    case 10:
      base = env_or("XDG_VIDEOS_DIR", "Videos");
      break;
    case 11: {
      auto exe = os::current_exe();
      if (!exe) return fail(exe.error().message);
      base = exe->parent_path().string();
      break;
    }
    case 12:
      base = os::temp_dir().string();
      break;
    case 13:
      base = concat({env_or("XDG_CONFIG_HOME", ".config"), "/", app});
      break;
    case 14:
    case 15:
      base = concat({env_or("XDG_DATA_HOME", ".local/share"), "/", app});
      break;
    case 16:
      base = concat({env_or("XDG_CACHE_HOME", ".cache"), "/", app});
      break;
    case 17:
      base = concat({env_or("XDG_DATA_HOME", ".local/share"), "/", app, "/logs"});
      break;
    case 18:
      base = env_or("XDG_DESKTOP_DIR", "Desktop");
      break;
    case 19:
      base = env_or("XDG_BIN_HOME", ".local/bin");
      break;
    case 20:
      base = concat({env_or("XDG_DATA_HOME", ".local/share"), "/fonts"});
      break;
    case 21:
      base = env_or("HOME", "");
      break;
    case 22: {
      const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      if (runtime == nullptr || *runtime != '/') return fail("the runtime directory is unknown");
      base = runtime;
      break;
    }
    case 23:
      base = env_or("XDG_TEMPLATES_DIR", "Templates");
      break;
    default:
      return fail("unknown base directory");
  }
  if (path.empty()) return normalize(base);
  return join({base, std::string(path)});
}

}  // namespace kelto::platform::paths
