#include "shared-signin/src/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "posix/fd.hpp"

namespace kelto::shared_signin {

class LockAccess {
 public:
  static DeviceLock make() { return DeviceLock(); }
  static DeviceLock& fill(DeviceLock& lock, std::filesystem::path path, posix::UniqueFd dir_fd,
                          const struct stat& st) {
    lock.path_ = std::move(path);
    lock.dir_fd_ = std::move(dir_fd);
    lock.dev_ = st.st_dev;
    lock.ino_ = st.st_ino;
    lock.mtime_ = st.st_mtim;
    lock.armed_ = true;
    return lock;
  }
  static void release(DeviceLock& lock);
};

namespace {

using std::chrono::system_clock;

system_clock::time_point to_time_point(const timespec& ts) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

bool same_file(const struct stat& a, dev_t dev, ino_t ino, const timespec& mtime) {
  return a.st_dev == dev && a.st_ino == ino && a.st_mtim.tv_sec == mtime.tv_sec &&
         a.st_mtim.tv_nsec == mtime.tv_nsec;
}

// Holds an advisory lock on the sign-in directory while a lock file is judged and deleted.
// Every deletion of "device.lock" (a takeover or a release) happens under it, so the file that
// was judged is the file that is deleted: a holder's fresh file is never removed by a waiter
// that judged its abandoned predecessor. The kernel drops it when a process dies. Where the
// file system has no such locks, the judging and deleting go on without it.
class DeletionGuard {
 public:
  explicit DeletionGuard(int dir_fd) {
    int rc;
    do {
      rc = ::flock(dir_fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) fd_ = dir_fd;
  }
  DeletionGuard(const DeletionGuard&) = delete;
  DeletionGuard& operator=(const DeletionGuard&) = delete;
  ~DeletionGuard() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
  }

 private:
  int fd_ = -1;
};

enum class Takeover { Deleted, Changed, Failed };

// Deletes the abandoned lock file `seen` when it is still there unchanged.
Takeover take_over(int dir_fd, const struct stat& seen) {
  DeletionGuard guard(dir_fd);
  struct stat now_st {};
  if (::fstatat(dir_fd, LOCK_FILE_NAME, &now_st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Takeover::Changed;
  }
  if (!same_file(now_st, seen.st_dev, seen.st_ino, seen.st_mtim)) return Takeover::Changed;
  if (::unlinkat(dir_fd, LOCK_FILE_NAME, 0) != 0) return Takeover::Failed;
  return Takeover::Deleted;
}

}  // namespace

void LockAccess::release(DeviceLock& lock) {
  if (!lock.armed_) return;
  lock.armed_ = false;
  if (!lock.dir_fd_) return;
  {
    DeletionGuard guard(lock.dir_fd_.get());
    struct stat st {};
    if (::fstatat(lock.dir_fd_.get(), LOCK_FILE_NAME, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(st, lock.dev_, lock.ino_, lock.mtime_)) {
      ::unlinkat(lock.dir_fd_.get(), LOCK_FILE_NAME, 0);
    }
  }
  lock.dir_fd_.reset();
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path_(std::move(other.path_)),
      armed_(std::exchange(other.armed_, false)),
      dir_fd_(std::move(other.dir_fd_)),
      dev_(other.dev_),
      ino_(other.ino_),
      mtime_(other.mtime_) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    LockAccess::release(*this);
    path_ = std::move(other.path_);
    armed_ = std::exchange(other.armed_, false);
    dir_fd_ = std::move(other.dir_fd_);
    dev_ = other.dev_;
    ino_ = other.ino_;
    mtime_ = other.mtime_;
  }
  return *this;
}

DeviceLock::~DeviceLock() { LockAccess::release(*this); }

bool lock_is_abandoned(system_clock::time_point now, system_clock::time_point last_write) {
  if (last_write > now) return false;
  using Units = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  const auto age = std::chrono::duration_cast<Units>(now - last_write);
  return age > std::chrono::duration_cast<Units>(LOCK_STALE_AFTER);
}

std::expected<DeviceLock, LockFailure> acquire_device_lock(const SigninDir& dir,
                                                           std::chrono::nanoseconds wait) {
  auto dir_fd = detail::open_signin_dir(dir, true);
  if (!dir_fd) return std::unexpected(LockFailure{LockFailure::Kind::Failed, dir_fd.error()});
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    const int fd = ::openat(dir_fd->get(), LOCK_FILE_NAME,
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      posix::UniqueFd file(fd);
      // A failure to write the pid is ignored: the file itself is the lock.
      (void)posix::write_all(file.get(), std::to_string(::getpid()) + "\n");
      struct stat st {};
      ::fstat(file.get(), &st);
      DeviceLock lock = LockAccess::make();
      LockAccess::fill(lock, dir.path / LOCK_FILE_NAME, std::move(*dir_fd), st);
      return lock;
    }
    if (errno == EINTR) continue;
    if (errno != EEXIST) {
      return std::unexpected(LockFailure{LockFailure::Kind::Failed,
                                         std::string("device lock: ") + std::strerror(errno)});
    }
    struct stat st {};
    if (::fstatat(dir_fd->get(), LOCK_FILE_NAME, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        lock_is_abandoned(system_clock::now(), to_time_point(st.st_mtim))) {
      // An undeletable abandoned file falls through to the wait, so the loop cannot spin.
      if (take_over(dir_fd->get(), st) != Takeover::Failed) continue;
    }
    if (std::chrono::steady_clock::now() - started >= wait) {
      return std::unexpected(LockFailure{LockFailure::Kind::Busy, "device lock: busy"});
    }
    std::this_thread::sleep_for(LOCK_RETRY_EVERY);
  }
}

void release_device_lock(DeviceLock& lock) { LockAccess::release(lock); }

}  // namespace kelto::shared_signin
