/*
 * Checks how the sign-in folder is chosen from the environment and when a folder is refused. The
 * first two tests are pure tables: a home directory gives a folder name, and a set of variables
 * gives a SigninDir. The rest build real folders under /tmp and go through the lock and the stamp,
 * which both take the same SigninDir. Its second field is true for a folder under the temporary
 * directory, and with it a symbolic link or another user's folder is turned down.
 */
#include "shared-signin/src/dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "shared-signin/src/lock.hpp"
#include "shared-signin/src/stamp.hpp"

namespace kelto::shared_signin {
namespace {

// The returned lookup owns the map, so it stays valid after the caller's map is gone. A missing
// name gives nullopt while a variable set to "" gives an empty string, which lets the cases tell
// unset from empty.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(SigninDirTest, FolderNameHashesHome) {
  struct Case {
    std::optional<std::string> home;
    const char* name;
  };
  // An unset home, an empty one and one that is not UTF-8 all hash as no bytes, so they share one
  // name.
  const Case cases[] = {
      {std::nullopt, "kelto-signin-84222325"}, {"", "kelto-signin-84222325"},
      {"/home/user", "kelto-signin-09ba673d"},  // leading zero kept
      {"/root", "kelto-signin-d5b83f0a"},      {"\xC3\xA9", "kelto-signin-b7181e01"},
      {"/home/\xFF", "kelto-signin-84222325"},  // not UTF-8: no bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signin_folder_name(c.home), c.name) << c.home.value_or("(unset)");
  }
}

TEST(SigninDirTest, ChoosesTheBase) {
  struct Case {
    std::map<std::string, std::string> env;
    SigninDir dir;
  };
  // KELTO_SIGNIN_DIR wins and is used as it stands, even when relative, with no hashed name added.
  // Next comes XDG_RUNTIME_DIR, then TMPDIR, then /tmp, each with the hashed name below it. An
  // empty variable counts as unset, and only the last two set the flag.
  const Case cases[] = {
      {{{"KELTO_SIGNIN_DIR", "/x/y"}, {"XDG_RUNTIME_DIR", "/run/u"}}, {"/x/y", false}},
      {{{"KELTO_SIGNIN_DIR", "rel/dir"}}, {"rel/dir", false}},
      {{{"KELTO_SIGNIN_DIR", ""}, {"XDG_RUNTIME_DIR", "/run/u"}, {"HOME", "/home/user"}},
       {"/run/u/kelto-signin-09ba673d", false}},
      {{{"XDG_RUNTIME_DIR", ""}, {"HOME", "/home/user"}}, {"/tmp/kelto-signin-09ba673d", true}},
      {{{"TMPDIR", "/var/tmp"}}, {"/var/tmp/kelto-signin-84222325", true}},
      {{{"TMPDIR", ""}}, {"/tmp/kelto-signin-84222325", true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signin_dir_from(env_of(c.env)), c.dir) << c.dir.path;
  }
}

class SharedTempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kelto-dir-test-XXXXXX";
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array and is read only after the call succeeds.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(base_); }

  std::filesystem::path base_;
};

TEST_F(SharedTempDirTest, CreatesAPrivateFolder) {
  const SigninDir dir{base_ / "kelto-signin-test", true};
  auto lock = acquire_device_lock(dir, std::chrono::milliseconds(0));
  ASSERT_TRUE(lock.has_value());
  struct stat st {};
  // lstat describes the entry itself, so a link in its place would not pass for the folder it
  // points to.
  ASSERT_EQ(::lstat(dir.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(SharedTempDirTest, RefusesASymbolicLink) {
  std::filesystem::create_directory(base_ / "real");
  std::filesystem::create_directory_symlink(base_ / "real", base_ / "kelto-signin-link");
  const SigninDir dir{base_ / "kelto-signin-link", true};
  // The stamp is put in the real folder first, so the 0 read through the link below comes from the
  // refusal and not from a missing stamp.
  ASSERT_TRUE(write_stamp(SigninDir{base_ / "real", false}, 77));

  auto lock = acquire_device_lock(dir, std::chrono::milliseconds(0));
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().kind, LockFailure::Kind::Failed);
  EXPECT_EQ(signed_out_at(dir), 0);
  EXPECT_FALSE(std::filesystem::exists(base_ / "real" / LOCK_FILE_NAME));
  // Named by KELTO_SIGNIN_DIR, the same link is used as given.
  EXPECT_EQ(signed_out_at(SigninDir{base_ / "kelto-signin-link", false}), 77);
}

TEST_F(SharedTempDirTest, RefusesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  const auto path = base_ / "kelto-signin-other";
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  ASSERT_TRUE(write_stamp(SigninDir{path, false}, 5));
  // Mode 0700 does not normally keep root out, so the failure below comes from the check of the
  // owner and not from a denied open. The stamp of 5 can still be read once the flag is false.
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);

  const SigninDir dir{path, true};
  auto lock = acquire_device_lock(dir, std::chrono::milliseconds(0));
  ASSERT_FALSE(lock.has_value());
  EXPECT_EQ(lock.error().kind, LockFailure::Kind::Failed);
  EXPECT_EQ(signed_out_at(dir), 0);
  EXPECT_EQ(signed_out_at(SigninDir{path, false}), 5);
}

}  // namespace
}  // namespace kelto::shared_signin
