/*
 * Exercises the device lock, which is a file in the sign-in folder holding the owner's pid and a
 * newline. The first tests run in one process and plant lock files of a chosen age to reach the
 * busy, abandoned and future cases. The contention tests start the helper binary many times over,
 * then judge the result from the exit codes and from a log to which each holder adds an enter and
 * a leave line. The file's modification time decides whether a lock may be taken over.
 */
#include "shared-signin/src/lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "child_process.hpp"

namespace kelto::shared_signin {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

TEST(LockStalenessTest, TwentySecondsIn100NsUnits) {
  // One clock reading serves all the cases, so each age is exact and a difference of 100 ns can be
  // tested.
  const auto now = system_clock::now();
  struct Case {
    system_clock::duration age;
    bool abandoned;
  };
  // The limit itself still counts as held: 20 s is 200,000,000 units, and only 200,000,001,
  // reached at 20 s + 100 ns, is abandoned. A negative age is never abandoned, however large.
  const Case cases[] = {
      {0s, false},         {19s, false}, {20s, false},
      {20s + 99ns, false},                              // still 200,000,000 units
      {20s + 100ns, true}, {21s, true},  {-1s, false},  // written in the future
      {-1h, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lock_is_abandoned(now, now - c.age), c.abandoned) << c.age.count();
  }
}

// A file that does not exist reads as an empty string, which holders() relies on when no helper
// ever got the lock.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A negative offset puts the time in the past. The nanoseconds since the epoch are split into
// whole seconds and a remainder, so 5,250,000,000 becomes 5 s and 250,000,000 ns. The ASSERT
// leaves only this helper; the calling test would run on.
void set_mtime(const std::filesystem::path& path, system_clock::duration offset) {
  const auto at = system_clock::now() + offset;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch());
  const timespec times[2] = {{ns.count() / 1'000'000'000, ns.count() % 1'000'000'000},
                             {ns.count() / 1'000'000'000, ns.count() % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class DeviceLockTest : public ::testing::Test {
 protected:
  SigninDir dir() const { return SigninDir{temp_.path() + "/a/b", false}; }
  std::filesystem::path lock_path() const { return dir().path / LOCK_FILE_NAME; }
  // A positive age means written that long ago, a negative one means a time still to come. The
  // temporary stream closes at the end of its statement, so its write cannot change the time set
  // afterwards.
  void plant_lock(const std::string& content, system_clock::duration age) {
    std::filesystem::create_directories(dir().path);
    std::ofstream(lock_path()) << content;
    set_mtime(lock_path(), -age);
  }

  testing::TempDir temp_;
};

TEST_F(DeviceLockTest, HoldWriteAndReleaseOnce) {
  auto lock = acquire_device_lock(dir(), 0s);  // creates the folder and its parents
  ASSERT_TRUE(lock.has_value());
  EXPECT_TRUE(lock->armed());
  EXPECT_EQ(lock->path(), lock_path());
  EXPECT_EQ(read_file(lock_path()), std::to_string(::getpid()) + "\n");

  // The lock is not tied to the process: a second attempt from the same one is busy too, because
  // the file is there.
  auto second = acquire_device_lock(dir(), 0s);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, LockFailure::Kind::Busy);

  release_device_lock(*lock);
  EXPECT_FALSE(lock->armed());
  EXPECT_FALSE(std::filesystem::exists(lock_path()));
  // A second release must not remove a lock that someone else took meanwhile.
  auto other = acquire_device_lock(dir(), 0s);
  ASSERT_TRUE(other.has_value());
  // Both locks were taken by this process and carry the same pid, so the file's text alone could
  // not tell them apart.
  release_device_lock(*lock);
  EXPECT_TRUE(std::filesystem::exists(lock_path()));
}

TEST_F(DeviceLockTest, DroppingALockReleasesIt) {
  { auto lock = acquire_device_lock(dir(), 0s); }
  EXPECT_FALSE(std::filesystem::exists(lock_path()));
}

TEST_F(DeviceLockTest, WaitsThenGivesUp) {
  // A fresh lock stays far below the 20 s limit during the 300 ms wait, so it cannot be taken over
  // and the wait has to run out.
  plant_lock("1\n", 0s);
  const auto started = std::chrono::steady_clock::now();
  auto lock = acquire_device_lock(dir(), 300ms);
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().kind, LockFailure::Kind::Busy);
  EXPECT_GE(waited, 300ms);
  // The wait plus 5 s of slack for a slow machine.
  EXPECT_LT(waited, 5300ms);
  EXPECT_EQ(read_file(lock_path()), "1\n");
}

TEST_F(DeviceLockTest, GetsTheLockWhenTheHolderLetsGo) {
  auto first = acquire_device_lock(dir(), 0s);
  ASSERT_TRUE(first.has_value());
  std::thread releaser([&] {
    std::this_thread::sleep_for(100ms);
    release_device_lock(*first);
  });
  // The 10 s wait is shorter than the 20 s limit, so success means the release was noticed and not
  // that the lock grew old.
  auto second = acquire_device_lock(dir(), 10s);
  // Joined before any check, since the thread uses the first lock by reference and destroying a
  // joinable thread ends the program.
  releaser.join();
  EXPECT_TRUE(second.has_value());
}

TEST_F(DeviceLockTest, TakesOverAnAbandonedLock) {
  // At 25 s the lock is past the limit, so even a wait of zero is enough to take it over.
  plant_lock("999999\n", 25s);
  auto lock = acquire_device_lock(dir(), 0s);
  ASSERT_TRUE(lock.has_value());
  EXPECT_EQ(read_file(lock_path()), std::to_string(::getpid()) + "\n");
}

TEST_F(DeviceLockTest, NeverTakesOverALockFromTheFuture) {
  plant_lock("1\n", -60s);
  auto lock = acquire_device_lock(dir(), 100ms);
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().kind, LockFailure::Kind::Busy);
  EXPECT_EQ(read_file(lock_path()), "1\n");
}

TEST_F(DeviceLockTest, ReleaseLeavesATakenOverLockAlone) {
  auto lock = acquire_device_lock(dir(), 0s);
  ASSERT_TRUE(lock.has_value());
  // Another shell found this lock abandoned and now holds its own.
  std::filesystem::remove(lock_path());
  std::ofstream(lock_path()) << "4242\n";
  // This lock was never released and is still armed, so release has to find out that the file is
  // no longer its own before deleting anything.
  release_device_lock(*lock);
  EXPECT_EQ(read_file(lock_path()), "4242\n");
}

TEST_F(DeviceLockTest, UnusableFolderIsAFailureText) {
  // A regular file stands where a parent folder is needed, so creating the folder fails even for
  // root.
  std::ofstream(temp_.path() + "/file") << "x";
  auto lock = acquire_device_lock(SigninDir{temp_.path() + "/file/sub", false}, 0s);
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().kind, LockFailure::Kind::Failed);
  EXPECT_FALSE(lock.error().text.empty());
}

// Several processes contend for one lock; each runs the helper binary.
class LockContentionTest : public DeviceLockTest {
 protected:
  // The helper's exit code, 0 for held and 3 for busy, and what it printed, which is the
  // milliseconds waited when it was busy.
  struct Outcome {
    int code;
    std::string out;
  };

  // Each helper blocks reading its standard input until the pipe is closed, so starting the
  // processes one by one does not give the first a lead. Outcomes come back in starting order, and
  // a helper that failed to start is reported and left out.
  std::vector<Outcome> run_contenders(int count, std::chrono::milliseconds wait,
                                      std::chrono::milliseconds hold) {
    std::vector<testing::Child> children;
    for (int i = 0; i < count; ++i) {
      testing::SpawnOptions options;
      options.pipe_stdout = true;
      options.pipe_stdin = true;
      auto child = testing::spawn({LOCK_HELPER, dir().path.string(), std::to_string(wait.count()),
                                   std::to_string(hold.count()), log_path()},
                                  options);
      // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
      // returns one.
      EXPECT_TRUE(child.has_value()) << child.error();
      if (child) children.push_back(std::move(*child));
    }
    // All started: let them go at once.
    for (auto& child : children) child.close_stdin();
    std::vector<Outcome> outcomes;
    for (auto& child : children) {
      // Output is read to its end before waiting, so a child can never be stuck on a full pipe
      // while this process waits for it.
      std::string out = child.read_all();
      outcomes.push_back({child.wait(), std::move(out)});
    }
    return outcomes;
  }

  std::string log_path() const { return temp_.path() + "/log"; }

  // The pids that held the lock, checking that no two ever held it at once.
  std::vector<std::string> holders() {
    std::istringstream log(read_file(log_path()));
    std::vector<std::string> order;
    std::string kind, pid, inside;
    // Helpers append while they hold the lock, so the order of lines is the order of holding. "E
    // 10", "L 10", "E 11", "L 11" passes, while "E 10", "E 11" fails because 10 is still inside.
    while (log >> kind >> pid) {
      if (kind == "E") {
        EXPECT_TRUE(inside.empty()) << pid << " entered while " << inside << " held the lock";
        inside = pid;
        order.push_back(pid);
      } else {
        EXPECT_EQ(inside, pid) << "leave without enter";
        inside.clear();
      }
    }
    EXPECT_TRUE(inside.empty());
    return order;
  }
};

TEST_F(LockContentionTest, SixteenProcessesNeverHoldAtOnce) {
  const auto outcomes = run_contenders(16, 3000ms, 20ms);
  int held = 0;
  for (const auto& o : outcomes) {
    EXPECT_TRUE(o.code == 0 || o.code == 3) << o.code;
    if (o.code == 0) ++held;
  }
  const auto order = holders();
  // Each helper that exits with 0 logged one enter line, so the two counts have to agree.
  EXPECT_EQ(static_cast<int>(order.size()), held);
  EXPECT_EQ(held, 16);  // 16 x 20 ms fits well within the wait
  EXPECT_FALSE(std::filesystem::exists(lock_path()));
}

TEST_F(LockContentionTest, WaitersGiveUpAfterTheWait) {
  auto holder = acquire_device_lock(dir(), 0s);
  ASSERT_TRUE(holder.has_value());
  // The holder lives in this process until the test ends, so none of the helpers can succeed.
  const auto outcomes = run_contenders(8, 300ms, 0ms);
  for (const auto& o : outcomes) {
    EXPECT_EQ(o.code, 3);
    EXPECT_GE(std::atol(o.out.c_str()), 300) << "gave up early";
    EXPECT_LT(std::atol(o.out.c_str()), 5300) << "kept waiting long past the wait";
  }
  EXPECT_TRUE(holders().empty());
}

TEST_F(LockContentionTest, AbandonedLockIsTakenOverByExactlyOne) {
  // Sixteen waiters find the abandoned lock at once. The taker holds far longer than anyone
  // waits, so a second takeover would show as two holders at once; a waiter that the machine
  // starts very late may still get the lock in the ordinary way after the taker's release.
  // The race is narrow, so it is run a few times.
  for (int round = 0; round < 5; ++round) {
    // Helpers only append, so a log left from the round before would add its holders to this
    // round's count.
    std::filesystem::remove(log_path());
    plant_lock("999999\n", 25s);
    // Holding for 600 ms against a wait of 100 ms keeps waiters that started together from getting
    // the lock by an ordinary release.
    const auto outcomes = run_contenders(16, 100ms, 600ms);
    int held = 0;
    for (const auto& o : outcomes) {
      EXPECT_TRUE(o.code == 0 || o.code == 3) << o.code;
      if (o.code == 0) ++held;
    }
    EXPECT_GE(held, 1) << "round " << round;
    EXPECT_EQ(holders().size(), static_cast<std::size_t>(held)) << "round " << round;
  }
}

TEST_F(LockContentionTest, UndeletableAbandonedLockDoesNotSpin) {
  // A sticky folder lets another user create files but not delete root's abandoned lock.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  plant_lock("1\n", 25s);
  // In a sticky folder a file can be deleted only by its owner, the folder's owner or root, and
  // here root is both owners.
  ASSERT_EQ(::chmod(dir().path.c_str(), 01777), 0);
  // Search permission on the two parents lets the other user reach the lock folder; without it the
  // helper would fail with 4 instead of finding the lock busy.
  ASSERT_EQ(::chmod(temp_.path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod((temp_.path() + "/a").c_str(), 0711), 0);
  testing::SpawnOptions options;
  options.pipe_stdout = true;
  auto child = testing::spawn(
      {LOCK_HELPER, dir().path.string(), "200", "0", temp_.path() + "/nobody.log", "65534"},
      options);
  ASSERT_TRUE(child.has_value()) << child.error();
  // The helper's own wait is 200 ms, so no exit within 20 s means it is looping on the failed
  // delete.
  const auto code = child->wait_for(20s);
  ASSERT_TRUE(code.has_value()) << "the waiter kept trying to delete the lock";
  EXPECT_EQ(*code, 3);
  EXPECT_EQ(read_file(lock_path()), "1\n");
}

TEST_F(LockContentionTest, FutureLockIsNeverTakenOver) {
  // Dated 60 s ahead, the lock is still in the future when the 200 ms waits end.
  plant_lock("1\n", -60s);
  const auto outcomes = run_contenders(4, 200ms, 0ms);
  for (const auto& o : outcomes) EXPECT_EQ(o.code, 3);
  EXPECT_EQ(read_file(lock_path()), "1\n");
}

}  // namespace
}  // namespace kelto::shared_signin
