#include "platform/os.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "child_process.hpp"

namespace kelto::platform::os {
namespace {

namespace fs = std::filesystem;

// A private folder removed at the end of the test.
struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "kelto-os-test-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path); }
};

TEST(Os, ArgumentsArePassedOneByOneWithoutAShell) {
  Command command("printf");
  command.arg("%s|").arg("a b").arg("$HOME").arg(";ls").arg("'q'").arg("");
  auto out = process_create(command);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->stdout_bytes, "a b|$HOME|;ls|'q'||");
  EXPECT_TRUE(out->status.success());
}

TEST(Os, CapturesBothStreamsAndTheExitCode) {
  Command command("sh");
  command.arg("-c").arg("echo out; echo err >&2; exit 3");
  auto out = process_create(command);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes, "out\n");
  EXPECT_EQ(out->stderr_bytes, "err\n");
  EXPECT_EQ(out->status.code, 3);
  EXPECT_FALSE(out->status.success());
}

TEST(Os, LargeOutputOnBothStreamsDoesNotStall) {
  // More than a pipe holds on each stream, written alternately.
  Command command("sh");
  command.arg("-c").arg(
      "i=0; while [ $i -lt 300 ]; do head -c 1024 /dev/zero; head -c 1024 /dev/zero >&2; "
      "i=$((i+1)); done");
  auto out = process_create(command);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes.size(), 300u * 1024);
  EXPECT_EQ(out->stderr_bytes.size(), 300u * 1024);
}

TEST(Os, CapturedProcessGetsEmptyInput) {
  auto out = process_create(Command("cat"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_bytes, "");
  EXPECT_TRUE(out->status.success());
}

TEST(Os, StatusIsWaitedFor) {
  TempFolder folder;
  Command command("sh");
  command.arg("-c").arg("echo done > \"$0\"; exit 4").arg((folder.path / "mark").string());
  auto status = process_status(command);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 4);
  EXPECT_TRUE(fs::exists(folder.path / "mark"));

  Command killed("sh");
  killed.arg("-c").arg("kill -9 $$");
  auto ended = process_status(killed);
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->code);
  EXPECT_EQ(ended->signal, 9);
}

TEST(Os, SpawnDoesNotWait) {
  TempFolder folder;
  fs::path fifo = folder.path / "gate";
  fs::path mark = folder.path / "mark";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The child blocks until this test writes to the FIFO: spawn returning proves it let go.
  Command command("sh");
  command.arg("-c")
      .arg("read line < \"$0\"; echo \"$line\" > \"$1\"")
      .arg(fifo.string())
      .arg(mark.string());
  command.stdout_mode = Stdio::Null;
  ASSERT_TRUE(process_spawn(command));
  {
    std::ofstream gate(fifo);
    gate << "go\n";
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(mark);
    std::string line;
    if (std::getline(in, line) && line == "go") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(mark);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "go");
}

TEST(Os, StartFailuresCarryTheSystemText) {
  TempFolder folder;
  fs::path not_executable = folder.path / "plain.txt";
  std::ofstream(not_executable) << "text\n";
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    std::string program;
    int code;
  };
  const Case cases[] = {{"kelto-no-such-program-xyz", ENOENT},
                        {"/nonexistent/dir/program", ENOENT},
                        {not_executable.string(), EACCES}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    Command command(c.program);
    auto spawned = process_spawn(command);
    ASSERT_FALSE(spawned);
    EXPECT_EQ(spawned.error().code, c.code);
    EXPECT_EQ(spawned.error().message, io_error_text(c.code));
    EXPECT_FALSE(process_status(command));
    auto created = process_create(command);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message, io_error_text(c.code));
  }
  EXPECT_EQ(io_error_text(ENOENT), "No such file or directory");
}

TEST(Os, ATimedRunThatOutlivesItsLimitIsEndedWithAllItStarted) {
  TempFolder folder;
  const std::string pids = (folder.path / "pids").string();
  struct Case {
    std::string name;
    std::string script;  // writes "<its pid> <its child's pid>" to $0 first
  };
  const Case cases[] = {
      {"waits on a child", "/bin/sleep 30 & echo $$ $! > \"$0\"; wait; echo late"},
      {"becomes the sleeper", "echo $$ $$ > \"$0\"; exec /bin/sleep 30"},
      // Its output pipe is held by a child that it does not wait for.
      {"leaves a child behind", "/bin/sleep 30 & echo $$ $! > \"$0\"; echo early; exit 0"},
  };
  for (const auto& c : cases) {
    for (bool capture : {false, true}) {
      SCOPED_TRACE(c.name + (capture ? ", captured" : ", waited for"));
      Command command("sh");
      command.arg("-c").arg(c.script).arg(pids);
      command.stdout_mode = Stdio::Null;
      command.time_limit = std::chrono::milliseconds(300);
      // The failure of the run, if any.
      std::optional<OsError> failure;
      if (capture) {
        if (auto out = process_create(command); !out) failure = out.error();
      } else {
        if (auto status = process_status(command); !status) failure = status.error();
      }
      std::ifstream in(pids);
      pid_t program = 0;
      pid_t child = 0;
      ASSERT_TRUE(in >> program >> child);
      if (c.name == "leaves a child behind" && !capture) {
        // Nothing to wait for once the program itself has ended.
        EXPECT_FALSE(failure);
        ::kill(child, SIGKILL);
        continue;
      }
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->code, ETIMEDOUT);
      EXPECT_TRUE(kelto::testing::ended_within(program, std::chrono::seconds(10)));
      EXPECT_TRUE(kelto::testing::ended_within(child, std::chrono::seconds(10)));
    }
  }
}

TEST(Os, ATimedRunWithinItsLimitIsAnOrdinaryRun) {
  Command command("sh");
  command.arg("-c").arg("echo out; echo err >&2; exit 3");
  command.time_limit = std::chrono::seconds(20);
  auto out = process_create(command);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->stdout_bytes, "out\n");
  EXPECT_EQ(out->stderr_bytes, "err\n");
  EXPECT_EQ(out->status.code, 3);
  auto status = process_status(command);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 3);
}

TEST(Os, CurrentExeAndTempDir) {
  auto exe = current_exe();
  ASSERT_TRUE(exe);
  EXPECT_EQ(exe->filename(), "platform_os_test");

  const char* saved = std::getenv("TMPDIR");
  std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("TMPDIR", "/var/tmp/x", 1);
  EXPECT_EQ(temp_dir(), "/var/tmp/x");
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(temp_dir(), "/tmp");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(temp_dir(), "/tmp");
  if (keep) ::setenv("TMPDIR", keep->c_str(), 1);
}

}  // namespace
}  // namespace kelto::platform::os
