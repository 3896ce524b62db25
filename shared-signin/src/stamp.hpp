// The signed-out stamp: the time of the last sign-out, in the sign-in directory.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "shared-signin/src/dir.hpp"

namespace kelto::shared_signin {

// Name of the stamp file inside the sign-in directory.
inline constexpr const char* STAMP_FILE_NAME = "signed-out-at";

// The stamp that the file content `bytes` holds: UTF-8, trimmed of white space, an optional
// sign and decimal digits within the signed 64-bit range; 0 for anything else.
std::int64_t parse_stamp(std::string_view bytes);

// The current stamp of `dir`; 0 when the file is missing, unreadable or not a number.
std::int64_t signed_out_at(const SigninDir& dir);

// The stamp a sign-out writes: the greater of `now` and `previous` + 1.
std::int64_t next_stamp(std::int64_t now, std::int64_t previous);

// Writes `stamp` and a line feed as the stamp file of `dir`: into a new file beside it, then
// renamed over it, so that a reader (or a writer killed half-way) leaves the old stamp or the new
// one, never an empty or partial file. A stamp file that is a symbolic link is left alone. False
// on any failure.
bool write_stamp(const SigninDir& dir, std::int64_t stamp);

namespace detail {

// The points between the steps of `write_stamp`, for tests that stop a writer there.
enum class StampStep { Opened, Written, Synced, Renamed };

// `write_stamp`, calling `at` after each step.
bool write_stamp(const SigninDir& dir, std::int64_t stamp,
                 const std::function<void(StampStep)>& at);

}  // namespace detail

}  // namespace kelto::shared_signin
