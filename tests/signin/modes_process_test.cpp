// The command-line modes of the real shell binary, as processes: their lines, streams and exit
// codes, on a real keyring, with a device lock held by another process.
#include <gtest/gtest.h>

#include <fstream>
#include <kelto/build_config.hpp>
#include <sstream>
#include <thread>

#include "child_process.hpp"
#include "process_keyring.hpp"
#include "shared-signin/src/context.hpp"
#include "shared-signin/src/record.hpp"
#include "shared-signin/src/stamp.hpp"
#include "shared-signin/src/store.hpp"

namespace kelto::signin {
namespace {

using namespace std::chrono_literals;

const std::string REFRESH = "refresh-CCCC-0123456789";

struct ModeRun {
  int code = -1;
  std::string out;
  std::string err;
};

class ModeProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(process_keyring(), nullptr);
    ASSERT_TRUE(shared_signin::clear_record(context()).has_value());
  }

  shared_signin::SigninDir dir() const { return {temp_.path() + "/signin", false}; }
  shared_signin::SigninContext context() const {
    auto ids = shared_signin::vault_ids();
    return {ids.service, ids.user, dir(), 3s, nullptr, shared_signin::secret_service_store()};
  }
  void put_secret(const std::string& secret) {
    ASSERT_TRUE(shared_signin::store_record(context(), secret).has_value());
  }
  bool has_record() {
    const auto loaded = shared_signin::load_record(context());
    EXPECT_TRUE(loaded.has_value());
    return loaded && loaded->has_value();
  }

  // The child's environment: this keyring (or a bus that is not there), the test's sign-in
  // directory, no proxies, and `extra`.
  std::vector<std::string> env(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> vars = process_keyring()->child_env();
    vars.push_back("KELTO_SIGNIN_DIR=" + dir().path.string());
    if (no_keyring_) {
      for (auto& v : vars) {
        if (v.starts_with("DBUS_SESSION_BUS_ADDRESS=")) {
          v = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + temp_.path() + "/no-bus";
        }
      }
    }
    vars.insert(vars.end(), extra.begin(), extra.end());
    return vars;
  }

  ModeRun run(std::vector<std::string> args, const std::vector<std::string>& extra_env = {}) {
    args.insert(args.begin(), KELTO_SHELL_BINARY);
    testing::SpawnOptions options;
    options.env = env(extra_env);
    options.pipe_stdout = true;
    options.stderr_path = temp_.path() + "/stderr";
    auto child = testing::spawn(args, options);
    EXPECT_TRUE(child.has_value()) << child.error();
    if (!child) return {};
    ModeRun result;
    result.out = child->read_all();
    const auto code = child->wait_for(60s);
    EXPECT_TRUE(code.has_value()) << "the mode did not end";
    result.code = code.value_or(-1);
    std::ifstream err(options.stderr_path);
    std::stringstream text;
    text << err.rdbuf();
    result.err = text.str();
    return result;
  }

  testing::TempDir temp_;
  bool no_keyring_ = false;
};

const std::string VALID =
    R"({"v":1,"user_id":"user-1","refresh_token":")" + REFRESH + R"(","updated_at":1})";

TEST_F(ModeProcessTest, StateWithAndWithoutARecord) {
  auto out = run({"--kelto-signin-state"});
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.out, "shared sign-in: signed out\n");
  EXPECT_EQ(out.err, "");

  put_secret(VALID);
  out = run({"--kelto-signin-state"});
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.out, "shared sign-in: signed in\n");
  // No lock, no stamp: the state mode only reads.
  EXPECT_FALSE(std::filesystem::exists(dir().path));

  // The switch changes nothing for the modes.
  EXPECT_EQ(run({"--kelto-signin-state"}, {"KELTO_SHARED_SIGNIN=0"}).out,
            "shared sign-in: signed in\n");
}

TEST_F(ModeProcessTest, StateWithACorruptRecordOrNoKeyringIsSignedOut) {
  put_secret(R"({"v":2,"user_id":"user-1","refresh_token":")" + REFRESH + R"(","updated_at":1})");
  auto out = run({"--kelto-signin-state"});
  EXPECT_EQ(out.out, "shared sign-in: signed out\n");
  EXPECT_EQ(out.code, 0);

  put_secret(VALID);
  no_keyring_ = true;
  out = run({"--kelto-signin-state"});
  EXPECT_EQ(out.out, "shared sign-in: signed out\n");
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.err, "");
}

TEST_F(ModeProcessTest, SignOutWithAndWithoutARecord) {
  // The service's host is not reachable from here: the logout fails, the sign-out does not.
  put_secret(VALID);
  auto out = run({"--kelto-signout"});
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.out, "shared sign-in: signed out (record removed)\n");
  EXPECT_EQ(out.err, "");
  EXPECT_FALSE(has_record());
  const auto first = shared_signin::signed_out_at(dir());
  EXPECT_GT(first, 0);

  out = run({"--kelto-signout"}, {"KELTO_SHARED_SIGNIN=0"});
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.out, "shared sign-in: signed out (no record)\n");
  EXPECT_GT(shared_signin::signed_out_at(dir()), first);

  // A record that breaks the rules is deleted and counts as none.
  put_secret("[1,2]");
  EXPECT_EQ(run({"--kelto-signout"}).out, "shared sign-in: signed out (no record)\n");
  EXPECT_FALSE(shared_signin::secret_service_store()
                   ->read_secret(*shared_signin::vault_entry(context()))
                   ->has_value());
}

// An entry whose bytes are not text (another program's) reads as signed out and is removed by
// the sign-out like a broken record, with the stamp written for the other shells.
TEST_F(ModeProcessTest, AnEntryThatIsNotTextIsSignedOutAndRemoved) {
  put_secret(std::string("\xFF\xFE{\x80", 4));
  auto out = run({"--kelto-signin-state"});
  EXPECT_EQ(out.out, "shared sign-in: signed out\n");
  EXPECT_EQ(out.code, 0);

  out = run({"--kelto-signout"});
  EXPECT_EQ(out.code, 0);
  EXPECT_EQ(out.out, "shared sign-in: signed out (no record)\n");
  EXPECT_EQ(out.err, "");
  EXPECT_GT(shared_signin::signed_out_at(dir()), 0);
  EXPECT_FALSE(shared_signin::secret_service_store()
                   ->read_secret(*shared_signin::vault_entry(context()))
                   ->has_value());
}

TEST_F(ModeProcessTest, SignOutWithoutAKeyringIsNoVault) {
  no_keyring_ = true;
  const auto out = run({"--kelto-signout"});
  EXPECT_EQ(out.code, 2);
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(out.err, "shared sign-in: sign-out failed (no-vault)\n");
  EXPECT_EQ(shared_signin::signed_out_at(dir()), 0);
}

TEST_F(ModeProcessTest, SignOutWhileAnotherProcessHoldsTheLockIsBusy) {
  put_secret(VALID);
  ASSERT_TRUE(shared_signin::write_stamp(dir(), 31));
  const std::string log = temp_.path() + "/lock.log";
  testing::SpawnOptions options;
  options.pipe_stdin = true;
  auto holder = testing::spawn({LOCK_HELPER, dir().path.string(), "0", "5000", log}, options);
  ASSERT_TRUE(holder.has_value()) << holder.error();
  holder->close_stdin();
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!std::filesystem::exists(log) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(std::filesystem::exists(log)) << "the other process never took the lock";

  const auto started = std::chrono::steady_clock::now();
  const auto out = run({"--kelto-signout"});
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(out.code, 2);
  EXPECT_EQ(out.out, "");
  EXPECT_EQ(out.err, "shared sign-in: sign-out failed (busy)\n");
  EXPECT_TRUE(has_record());
  EXPECT_EQ(shared_signin::signed_out_at(dir()), 31);
  EXPECT_EQ(holder->wait(), 0);
}

TEST_F(ModeProcessTest, FlagPlacement) {
  put_secret(VALID);
  // Both flags, in either order: the state mode alone.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--kelto-signout", "--kelto-signin-state"},
           {"--kelto-signin-state", "--kelto-signout", "--kelto-signin-state"}}) {
    const auto out = run(args);
    EXPECT_EQ(out.out, "shared sign-in: signed in\n");
    EXPECT_EQ(out.code, 0);
  }
  EXPECT_TRUE(has_record());
  EXPECT_FALSE(std::filesystem::exists(dir().path));

  // After a start address and among other options.
  const auto out = run({"https://" + std::string(build::WEB_HOST) + "/app/x", "--other",
                        "--kelto-signout", "--kelto-signout"});
  EXPECT_EQ(out.out, "shared sign-in: signed out (record removed)\n");
  EXPECT_FALSE(has_record());
}

// Without a standard output, or with a reader that went away, the exit code is unchanged.
TEST_F(ModeProcessTest, MissingOrClosedStandardOutput) {
  put_secret(VALID);
  testing::SpawnOptions options;
  options.env = env();
  const auto closed = testing::run(
      {"bash", "-c", "\"$0\" --kelto-signin-state >&-; echo $?", KELTO_SHELL_BINARY}, options);
  ASSERT_TRUE(closed.has_value()) << closed.error();
  EXPECT_EQ(closed->out, "0\n");
  const auto gone = testing::run(
      {"bash", "-c", "\"$0\" --kelto-signout | true; echo ${PIPESTATUS[0]}", KELTO_SHELL_BINARY},
      options);
  ASSERT_TRUE(gone.has_value()) << gone.error();
  EXPECT_EQ(gone->out, "0\n");
  EXPECT_FALSE(has_record());
}

// A keyring whose collection is locked, with the desktop's prompter waiting for a user who
// never comes: both modes answer as for a store that cannot be read, and neither waits for an
// unlock. Its own keyring (with a password, so that it can be locked) in its own process.
TEST(ModeLockedStoreTest, ModesAnswerAsForAStoreFailure) {
  auto keyring = testing::TestKeyring::start({"kelto-test-password"});
  ASSERT_TRUE(keyring.has_value()) << keyring.error();
  testing::TempDir temp;
  const shared_signin::SigninDir dir{temp.path() + "/signin", false};
  auto ids = shared_signin::vault_ids();
  const shared_signin::SigninContext context{
      ids.service, ids.user, dir, 3s, nullptr, shared_signin::secret_service_store()};
  ASSERT_TRUE(store_record(context, VALID).has_value());
  const auto locked = (*keyring)->lock_behind_prompter();
  ASSERT_TRUE(locked.has_value()) << locked.error();

  struct Case {
    const char* flag;
    int code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"--kelto-signin-state", 0, "shared sign-in: signed out\n", ""},
      {"--kelto-signout", 2, "", "shared sign-in: sign-out failed (no-vault)\n"},
  };
  for (const auto& c : cases) {
    testing::SpawnOptions options;
    options.env = (*keyring)->child_env();
    options.env->push_back("KELTO_SIGNIN_DIR=" + dir.path.string());
    options.pipe_stdout = true;
    options.stderr_path = temp.path() + "/stderr";
    auto child = testing::spawn({KELTO_SHELL_BINARY, c.flag}, options);
    ASSERT_TRUE(child.has_value()) << child.error();
    // An unlock prompt would keep the mode waiting for ever; this tells a hang from an answer.
    const auto code = child->wait_for(30s);
    ASSERT_TRUE(code.has_value()) << c.flag << " was still waiting";
    EXPECT_EQ(*code, c.code) << c.flag;
    EXPECT_EQ(child->read_all(), c.out) << c.flag;
    std::ifstream err(options.stderr_path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(err), {}), c.err) << c.flag;
  }
  EXPECT_EQ(shared_signin::signed_out_at(dir), 0);
}

}  // namespace
}  // namespace kelto::signin
