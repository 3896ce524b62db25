/*
 * Exercises the POSIX helpers against the real kernel: opening and making private folders, writing
 * a whole buffer to a descriptor, and ending the process at once. The folder tests work in a fresh
 * temporary directory per test and compare permission bits before and after a call. The write
 * tests change process-wide state (signal dispositions, the file size limit) and put it back
 * before they finish, because later tests run in the same process. The last test runs in a child
 * process, since the call under test does not return.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "posix/fd.hpp"
#include "posix/private_dir.hpp"
#include "posix/process_end.hpp"

namespace kelto::posix {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty directory of its own under /tmp and removes it with everything in it
// afterwards.
class PosixFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kelto-posix-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  static unsigned mode_of(const fs::path& path) {
    // lstat looks at the path itself: for a symbolic link it would report the link and not the
    // folder behind it.
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    // Drops the file type bits and keeps the permission bits together with setuid, setgid and
    // sticky, so a folder with one of those set would not compare equal to 0700.
    return info.st_mode & 07777;
  }

  fs::path root_;
};

TEST_F(PosixFolders, PrivateDirRules) {
  struct Case {
    const char* what;
    // Puts something at the path (or nothing).
    std::function<void(const fs::path& path, const fs::path& root)> prepare;
    PrivateDirRules rules;
    // The errno of the refusal, or nothing when the folder opens.
    std::optional<int> refused;
    // The folder's mode afterwards, when it opens.
    unsigned mode = 0;
  };
  const auto none = [](const fs::path&, const fs::path&) {};
  const auto folder_with = [](fs::perms perms) {
    // perms is captured by value because the returned function runs later, from the case table,
    // when folder_with has long returned.
    return [perms](const fs::path& path, const fs::path&) {
      fs::create_directory(path);
      fs::permissions(path, perms);
    };
  };
  const auto link_to_folder = [](const fs::path& path, const fs::path& root) {
    fs::create_directory(root / "elsewhere");
    // The target is left wide open on purpose: had narrowing followed the link, its mode would
    // have gone from 0777 to 0700, which the loop below looks for.
    fs::permissions(root / "elsewhere", fs::perms::all);
    fs::create_directory_symlink(root / "elsewhere", path);
  };
  const auto plain_file = [](const fs::path& path, const fs::path&) { std::ofstream(path) << "x"; };
  // The narrowed rows show that narrow clears the bits of group and others (0777 and 0750 both
  // become 0700), while the kept row shows that create alone leaves the mode of an existing folder
  // as it is.
  const Case cases[] = {
      {"missing, made", none, {.create = true}, std::nullopt, 0700},
      {"missing, not made", none, {}, ENOENT, 0},
      {"own folder", folder_with(fs::perms::owner_all), {}, std::nullopt, 0700},
      {"open to others, kept", folder_with(fs::perms::all), {.create = true}, std::nullopt, 0777},
      {"open to others, narrowed",
       folder_with(fs::perms::all),
       {.create = true, .narrow = true},
       std::nullopt,
       0700},
      {"group only, narrowed",
       folder_with(fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec),
       {.narrow = true},
       std::nullopt,
       0700},
      {"a link to a folder", link_to_folder, {.create = true, .narrow = true}, ENOTDIR, 0},
      {"a plain file", plain_file, {.create = true}, ENOTDIR, 0},
  };
  for (const auto& c : cases) {
    const fs::path path = root_ / "private";
    fs::remove_all(path);
    // Removing the link above does not touch the folder it points to, so that folder is removed
    // separately; otherwise it would carry over into the next case.
    fs::remove_all(root_ / "elsewhere");
    c.prepare(path, root_);
    auto opened = open_private_dir(path, c.rules);
    if (c.refused) {
      ASSERT_FALSE(opened) << c.what;
      EXPECT_EQ(opened.error().code, *c.refused) << c.what;
      EXPECT_FALSE(opened.error().not_owned) << c.what;
      // Nothing was changed through a link.
      if (fs::exists(root_ / "elsewhere")) {
        EXPECT_EQ(mode_of(root_ / "elsewhere"), 0777u);
      }
      continue;
    }
    ASSERT_TRUE(opened) << c.what << ": " << opened.error().code;
    EXPECT_TRUE(*opened) << c.what;
    EXPECT_EQ(mode_of(path), c.mode) << c.what;
  }
}

TEST_F(PosixFolders, AnotherUsersFolderIsNotOwned) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  const fs::path path = root_ / "theirs";
  ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
  // The mode given to mkdir is reduced by the umask, so chmod sets the full 0777 that the last
  // check compares with.
  ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  auto opened = open_private_dir(path, {.create = true, .narrow = true});
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().not_owned);
  EXPECT_EQ(opened.error().code, EACCES);
  // Refused before anything was changed.
  EXPECT_EQ(mode_of(path), 0777u);
}

TEST_F(PosixFolders, MakePrivateDirsMakesEachMissingFolderPrivate) {
  // The existing parent starts at 0777 and must stay so; the two levels below it are missing and
  // must both come out as 0700, not just the last one.
  fs::create_directory(root_ / "kept");
  fs::permissions(root_ / "kept", fs::perms::all);
  ASSERT_TRUE(make_private_dirs(root_ / "kept" / "a" / "b"));
  EXPECT_EQ(mode_of(root_ / "kept"), 0777u);
  EXPECT_EQ(mode_of(root_ / "kept" / "a"), 0700u);
  EXPECT_EQ(mode_of(root_ / "kept" / "a" / "b"), 0700u);
  // Again: everything is there.
  EXPECT_TRUE(make_private_dirs(root_ / "kept" / "a" / "b"));

  // A plain file in the middle of the path cannot hold a folder, and the caller gets ENOTDIR for
  // it.
  std::ofstream(root_ / "file") << "x";
  auto made = make_private_dirs(root_ / "file" / "a");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().code, ENOTDIR);
}

// ---------------------------------------------------------------- whole writes

std::string pattern_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // 131 alone would repeat every 256 bytes; the i / 4099 term shifts the pattern as it goes, so
  // that moved blocks show up. Byte 0 is 0, while byte 8192 is 0 + 8192 / 4099 = 1.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xff);
  return bytes;
}

// Reads `fd` to its end.
std::string read_to_end(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // An interrupted read has delivered nothing and is repeated; end of file and other errors both
    // end the loop with what was gathered.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// Doing nothing is the point: with a handler installed the signal interrupts system calls, whereas
// the default action of SIGUSR1 would end the process and an ignored signal would interrupt
// nothing.
void no_op_handler(int) {}

TEST(WriteAll, InterruptedAndShortWritesStillDeliverEveryByte) {
  // A handler without SA_RESTART: a signal makes a blocked pipe write return early, with EINTR
  // or with the part written so far.
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = no_op_handler;
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  // 4 MiB is far more than a pipe holds by default, so the writer cannot finish until the reader
  // has drained most of it.
  const std::string sent = pattern_bytes(std::size_t{4} << 20);
  std::atomic<bool> done{false};
  Result<void> written;
  pthread_t writer_id{};
  std::atomic<bool> started{false};
  std::thread writer([&] {
    // The id is stored before started is set, and the interrupter is created after started is
    // seen, so it signals a valid thread.
    writer_id = ::pthread_self();
    started = true;
    written = write_all(write_end.get(), sent);
    // Closing the write end gives the reader its end of file; without it read_to_end would wait
    // forever, even after a failed write.
    write_end.reset();
    done = true;
  });
  while (!started) std::this_thread::yield();
  std::thread interrupter([&] {
    while (!done) {
      ::pthread_kill(writer_id, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // Read slowly at first, so that the writer blocks on a full pipe again and again.
  std::string received;
  char buffer[8192];
  // The slow phase covers the first eighth, 512 KiB, which takes at least 64 reads of 8192 bytes;
  // the rest is read at full speed.
  while (received.size() < sent.size() / 8) {
    const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The writer gave up early; the checks below say so.
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  received += read_to_end(read_end.get());
  writer.join();
  // Both threads are joined before the old disposition comes back, and joining the writer also
  // makes its result in written readable here.
  interrupter.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_TRUE(written);
  EXPECT_EQ(received.size(), sent.size());
  // Compared as a bool, so that a mismatch does not print two strings of 4 MiB.
  EXPECT_TRUE(received == sent);
}

TEST(WriteAll, AFailureIsTheWritesErrno) {
  struct Case {
    const char* what;
    // Gives a descriptor whose writes fail, and undoes what it set up.
    std::function<std::pair<UniqueFd, std::function<void()>>()> open;
    std::string bytes;
    int code;
  };
  const Case cases[] = {
      {"a pipe nobody reads",
       [] {
         int fds[2];
         EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
         ::close(fds[0]);
         // Without this the write would raise SIGPIPE, whose default action ends the process
         // before EPIPE could be returned.
         auto old = std::signal(SIGPIPE, SIG_IGN);
         return std::pair{UniqueFd(fds[1]),
                          std::function<void()>([old] { std::signal(SIGPIPE, old); })};
       },
       "abc", EPIPE},
      {"read-only",
       [] {
         return std::pair{UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)),
                          std::function<void()>([] {})};
       },
       "abc", EBADF},
      // The file size limit cuts the first write short; the rest is refused.
      {"past the size limit",
       [] {
         FILE* file = std::tmpfile();
         // The duplicate outlives the fclose below, leaving an open descriptor on a file that has
         // no name to clean up.
         UniqueFd fd(::dup(::fileno(file)));
         std::fclose(file);
         rlimit old{};
         ::getrlimit(RLIMIT_FSIZE, &old);
         rlimit small = old;
         // Of the 5000 bytes the first write can place 1000; the next one starts at the limit and
         // fails with EFBIG. SIGXFSZ is ignored below because it would otherwise end the process.
         small.rlim_cur = 1000;
         ::setrlimit(RLIMIT_FSIZE, &small);
         auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
         return std::pair{std::move(fd), std::function<void()>([old, old_handler] {
                            ::setrlimit(RLIMIT_FSIZE, &old);
                            std::signal(SIGXFSZ, old_handler);
                          })};
       },
       std::string(5000, 'x'), EFBIG},
  };
  for (const auto& c : cases) {
    auto [fd, undo] = c.open();
    ASSERT_TRUE(fd) << c.what;
    auto written = write_all(fd.get(), c.bytes);
    // Undone before the checks, because a failing ASSERT leaves the test at once and would keep
    // the limit or the ignored signal in force.
    undo();
    ASSERT_FALSE(written) << c.what;
    EXPECT_EQ(written.error().code, c.code) << c.what;
  }
}

// ---------------------------------------------------------------- the quick end

TEST(EndProcess, FlushesTheStreamsAndRunsNoExitHandlers) {
  // In this style the child runs the test binary afresh instead of going on from a bare fork,
  // which matters after tests that started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Both streams hold what was written until something flushes them.
        static char out_buffer[4096];
        static char err_buffer[4096];
        std::setvbuf(stderr, err_buffer, _IOFBF, sizeof err_buffer);
        std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
        std::atexit([] { std::fputs("exit handler ran", stderr); });
        // Standard output goes to standard error here, so that the matcher sees it.
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        std::fputs("from stdout;", stdout);
        std::fputs("from stderr;", stderr);
        end_process(7);
      },
      ::testing::ExitedWithCode(7),
      ::testing::AllOf(::testing::HasSubstr("from stdout;"), ::testing::HasSubstr("from stderr;"),
                       ::testing::Not(::testing::HasSubstr("exit handler ran"))));
}

}  // namespace
}  // namespace kelto::posix
