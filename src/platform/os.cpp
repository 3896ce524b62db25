#include "platform/os.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

namespace kelto::platform::os {

namespace {

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

OsResult<Pipe> make_pipe() {
  std::array<int, 2> fds{};
  if (::pipe2(fds.data(), O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The posix_spawn file actions, released when done.
class FileActions {
 public:
  FileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// The posix_spawn attributes, released when done.
class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Points `target` (0, 1, 2) of the child at the null device, a pipe end, or leaves it.
int route(FileActions& actions, int target, Stdio mode, const Fd* pipe_end) {
  if (mode == Stdio::Null) {
    return ::posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null",
                                              target == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  if (mode == Stdio::Capture && pipe_end != nullptr) {
    return ::posix_spawn_file_actions_adddup2(actions.get(), pipe_end->get(), target);
  }
  return 0;
}

Stdio without_capture(Stdio mode) { return mode == Stdio::Capture ? Stdio::Null : mode; }

// Starts `command` with the given modes; pipe ends for captured streams are wired in.
OsResult<pid_t> start(const Command& command, Stdio in, Stdio out, Stdio err, const Fd* out_pipe,
                      const Fd* err_pipe) {
  FileActions actions;
  if (int rc = route(actions, 0, in, nullptr); rc != 0) return std::unexpected(os_error(rc));
  if (int rc = route(actions, 1, out, out_pipe); rc != 0) return std::unexpected(os_error(rc));
  if (int rc = route(actions, 2, err, err_pipe); rc != 0) return std::unexpected(os_error(rc));

  std::vector<char*> argv;
  argv.reserve(command.args.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  SpawnAttributes attributes;
  if (command.time_limit) {
    // Its own group, so that a helper that hangs is ended with everything it started.
    ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(attributes.get(), 0);
  }

  pid_t pid = 0;
  // posix_spawnp searches PATH only for a name without '/', as wanted.
  int rc = ::posix_spawnp(&pid, command.program.c_str(), actions.get(), attributes.get(),
                          argv.data(), environ);
  if (rc != 0) return std::unexpected(os_error(rc));
  return pid;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll: -1 without one, at least 0.
int poll_timeout(std::optional<Clock::time_point> deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
}

bool passed(std::optional<Clock::time_point> deadline) {
  return deadline && Clock::now() >= *deadline;
}

ExitStatus exit_status(int status) {
  ExitStatus result;
  if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

// Ends the process group of a timed run (its leader is `pid`) and reaps the leader.
std::unexpected<OsError> end_timed_run(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return std::unexpected(os_error(ETIMEDOUT));
}

OsResult<ExitStatus> wait_for(pid_t pid, std::optional<Clock::time_point> deadline) {
  int status = 0;
  if (!deadline) {
    for (;;) {
      pid_t got = ::waitpid(pid, &status, 0);
      if (got == pid) return exit_status(status);
      if (got < 0 && errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
  }
  // A pidfd becomes readable when the child ends; where there is none, look every 10 ms.
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return exit_status(status);
    if (got < 0 && errno != EINTR) return std::unexpected(os_error(errno));
    if (passed(deadline)) return end_timed_run(pid);
    int timeout = poll_timeout(deadline);
    if (pidfd.get() >= 0) {
      pollfd ready{pidfd.get(), POLLIN, 0};
      ::poll(&ready, 1, timeout);
    } else {
      ::poll(nullptr, 0, std::min(timeout, 10));
    }
  }
}

// Reads both pipes to their end without letting either fill up and stall the child; false when
// the deadline passed first.
bool drain(Fd& out, Fd& err, std::string& out_bytes, std::string& err_bytes,
           std::optional<Clock::time_point> deadline) {
  std::array<pollfd, 2> fds{pollfd{out.get(), POLLIN, 0}, pollfd{err.get(), POLLIN, 0}};
  std::array<std::string*, 2> sinks{&out_bytes, &err_bytes};
  int open_count = 2;
  std::array<char, 65536> buffer{};
  while (open_count > 0) {
    if (passed(deadline)) return false;
    int ready = ::poll(fds.data(), fds.size(), poll_timeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  return true;
}

std::optional<Clock::time_point> deadline_of(const Command& command) {
  if (!command.time_limit) return std::nullopt;
  return Clock::now() + *command.time_limit;
}

}  // namespace

std::string io_error_text(int code) {
  std::array<char, 256> buffer{};
  // The GNU strerror_r returns the text, which may or may not be in `buffer`.
  return ::strerror_r(code, buffer.data(), buffer.size());
}

OsError os_error(int code) { return OsError{code, io_error_text(code)}; }

OsResult<void> process_spawn(const Command& command) {
  auto pid =
      start(command, without_capture(command.stdin_mode), without_capture(command.stdout_mode),
            without_capture(command.stderr_mode), nullptr, nullptr);
  if (!pid) return std::unexpected(pid.error());
  // Let go, but reap it when it ends so that it leaves no zombie behind.
  std::thread([child = *pid] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

OsResult<ExitStatus> process_status(const Command& command) {
  auto pid =
      start(command, without_capture(command.stdin_mode), without_capture(command.stdout_mode),
            without_capture(command.stderr_mode), nullptr, nullptr);
  if (!pid) return std::unexpected(pid.error());
  return wait_for(*pid, deadline_of(command));
}

OsResult<Output> process_create(const Command& command) {
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());
  Stdio in =
      command.stdin_mode == Stdio::Inherit ? Stdio::Null : without_capture(command.stdin_mode);
  auto deadline = deadline_of(command);
  auto pid = start(command, in, Stdio::Capture, Stdio::Capture, &out->write, &err->write);
  // Our copies of the write ends must go, or the reads below never see the end.
  out->write.reset();
  err->write.reset();
  if (!pid) return std::unexpected(pid.error());
  Output result;
  // Whatever holds the pipes open past the deadline (the program, or something it started) is
  // ended with the group.
  if (!drain(out->read, err->read, result.stdout_bytes, result.stderr_bytes, deadline)) {
    return end_timed_run(*pid);
  }
  auto status = wait_for(*pid, deadline);
  if (!status) return std::unexpected(status.error());
  result.status = *status;
  return result;
}

OsResult<std::filesystem::path> current_exe() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(os_error(error.value()));
  return path;
}

std::filesystem::path temp_dir() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && *dir != '\0') return dir;
  return "/tmp";
}

}  // namespace kelto::platform::os
