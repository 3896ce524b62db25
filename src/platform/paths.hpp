#pragma once

// The pure path operations behind the "path" command group (POSIX paths, lexical only).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_info.hpp"
#include "platform/error.hpp"

namespace kelto::platform::paths {

// "a//b/./c/../d/" → "a/b/d"; "" → "."; "/.." → "/"; leading ".." of relative paths kept.
std::string normalize(std::string_view path);
// Later absolute parts start over; the result is normalised.
std::string join(const std::vector<std::string>& parts);
// `join` on top of the current directory.
Result<std::string> resolve(const std::vector<std::string>& parts);
// The last component; `ext`, when given and the name ends with it (and is longer), is cut off.
Result<std::string> basename(std::string_view path, std::string_view ext = {});
Result<std::string> dirname(std::string_view path);
// The extension without its dot.
Result<std::string> extname(std::string_view path);
bool is_absolute(std::string_view path);

// A base directory by its number (1 audio, 2 cache, 3 config, 4 data, 5 local data, 6 documents,
// 7 downloads, 8 pictures, 9 public, 10 videos, 11 resources, 12 temp, 13 app config, 14 app
// data, 15 app local data, 16 app cache, 17 app log, 18 desktop, 19 executables, 20 fonts,
// 21 home, 22 runtime, 23 templates), with `path` joined to it when not empty.
Result<std::string> resolve_directory(std::uint64_t directory, std::string_view path,
                                      const AppInfo& info);

}  // namespace kelto::platform::paths
