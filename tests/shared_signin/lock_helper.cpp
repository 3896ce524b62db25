// Takes the device lock in a process of its own and records when it holds it.
// Usage: shared_signin_lock_helper DIR WAIT_MS HOLD_MS LOG [UID]
// Appends "E <pid>" to LOG once it holds the lock and "L <pid>" just before releasing it, then
// exits 0; exits 3 when the lock was busy (printing the milliseconds it waited), 4 on failure.
// With UID (as root), it first becomes that user. It starts trying only once its standard input
// is at its end, so that a test can let many helpers go at the same instant.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "shared-signin/src/lock.hpp"

namespace {

void append_line(const char* log, char kind) {
  const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) std::exit(5);
  const std::string line = std::string(1, kind) + " " + std::to_string(::getpid()) + "\n";
  if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::exit(5);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) return 2;
  if (argc == 6) {
    const auto uid = static_cast<uid_t>(std::atol(argv[5]));
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) return 6;
  }
  using namespace kelto::shared_signin;
  const SigninDir dir{argv[1], false};
  const auto wait = std::chrono::milliseconds(std::atol(argv[2]));
  const auto hold = std::chrono::milliseconds(std::atol(argv[3]));
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  const auto started = std::chrono::steady_clock::now();
  auto lock = acquire_device_lock(dir, wait);
  if (!lock) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    std::printf("%lld\n", static_cast<long long>(waited.count()));
    return lock.error().kind == LockFailure::Kind::Busy ? 3 : 4;
  }
  append_line(argv[4], 'E');
  std::this_thread::sleep_for(hold);
  append_line(argv[4], 'L');
  release_device_lock(*lock);
  return 0;
}
