// The device lock: a file in the sign-in directory that lets one shell at a time do sign-in work.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "posix/fd.hpp"
#include "shared-signin/src/dir.hpp"

namespace kelto::shared_signin {

// Name of the lock file inside the sign-in directory.
inline constexpr const char* LOCK_FILE_NAME = "device.lock";
// A lock file untouched for longer than this counts as abandoned.
inline constexpr std::chrono::seconds LOCK_STALE_AFTER{20};
// How long a contended waiter sleeps between tries.
inline constexpr std::chrono::milliseconds LOCK_RETRY_EVERY{40};

// A held device lock. Releasing it (explicitly or by letting it go) removes the lock file once,
// and only while the file is still the one this holder created.
class DeviceLock {
 public:
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock();

  const std::filesystem::path& path() const { return path_; }
  bool armed() const { return armed_; }

 private:
  friend class LockAccess;
  DeviceLock() = default;

  std::filesystem::path path_;
  bool armed_ = false;
  posix::UniqueFd dir_fd_;
  // What the created file looked like, to tell it from a later holder's file.
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  timespec mtime_{};
};

// Why the lock was not taken: `Busy` when the wait ran out, else a failure text.
struct LockFailure {
  enum class Kind { Busy, Failed };
  Kind kind;
  std::string text;
};

// Takes the device lock of `dir`, trying every 40 ms until `wait` has passed. A lock file whose
// last write is more than 20 s in the past is abandoned and taken over.
std::expected<DeviceLock, LockFailure> acquire_device_lock(const SigninDir& dir,
                                                           std::chrono::nanoseconds wait);

// Removes the lock file when `lock` is armed and the file is still its own; disarms it.
void release_device_lock(DeviceLock& lock);

// Whether a lock file last written at `last_write` is abandoned at `now`: the write is not
// later than now and more than 20 s old, counted in whole 100 ns units.
bool lock_is_abandoned(std::chrono::system_clock::time_point now,
                       std::chrono::system_clock::time_point last_write);

}  // namespace kelto::shared_signin
