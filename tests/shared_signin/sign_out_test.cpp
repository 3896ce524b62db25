/*
 * Runs sign_out_everywhere against a local HTTPS server that records requests, with a real keyring
 * or an in-memory store that can be told to fail. Together the cases fix the order of its steps:
 * take the device lock, read the record, send the logout request, delete the record, write the
 * stamp. A busy lock or a failing store ends the call there, while an unreachable service does
 * not. The last two cases check how stamps grow and what a concurrent reader sees.
 */
#include "shared-signin/src/sign_out.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "child_process.hpp"
#include "https_fixture.hpp"
#include "memory_store.hpp"
#include "shared-signin/src/clock.hpp"
#include "shared-signin/src/lock.hpp"
#include "shared-signin/src/net/service.hpp"
#include "shared-signin/src/stamp.hpp"
#include "shared-signin/src/store.hpp"
#include "test_keyring.hpp"

namespace kelto::shared_signin {
namespace {

using namespace std::chrono_literals;
using testing::TestHttpsServer;

const std::string TOKEN = "refresh-TOKEN-0123456789";

class SignOutTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    service_->on(std::string(LOGOUT_PATH), TestHttpsServer::json(200, "{}"));
  }

  SigninContext context(std::shared_ptr<CredentialStore> store) const {
    return SigninContext{vault_ids().service, vault_ids().user, dir(), 500ms, client_,
                         std::move(store)};
  }
  SigninDir dir() const { return SigninDir{temp_.path() + "/signin", false}; }

  std::vector<testing::RecordedRequest> logouts() const {
    std::vector<testing::RecordedRequest> found;
    for (auto& r : service_->requests()) {
      if (r.path == LOGOUT_PATH) found.push_back(r);
    }
    return found;
  }

  // gtest builds a new fixture for each test, so the folder starts empty and an unwritten stamp
  // reads as 0.
  testing::TempDir temp_;
};

class SignOutKeyringTest : public SignOutTest {
 protected:
  void SetUp() override {
    auto keyring = testing::TestKeyring::start();
    // A failed assertion returns from SetUp; gtest then skips the test body but still runs
    // TearDown, where resetting an empty pointer does nothing.
    ASSERT_TRUE(keyring.has_value()) << keyring.error();
    keyring_ = std::move(*keyring);
    SignOutTest::SetUp();
  }
  void TearDown() override { keyring_.reset(); }

  std::unique_ptr<testing::TestKeyring> keyring_;
};

TEST_F(SignOutKeyringTest, WithARecord) {
  const auto ctx = context(secret_service_store());
  ASSERT_TRUE(store_record(ctx, record_to_json({1, "u1", TOKEN, 1})).has_value());
  const auto before = now_ms();

  // The result tells whether a usable record was found: true here, false for a missing or broken
  // one, and an error when the lock is busy or the store fails.
  EXPECT_EQ(sign_out_everywhere(ctx), true);

  const auto sent = logouts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"everywhere":true,"refreshToken":")" + TOKEN + "\"}");
  EXPECT_FALSE(load_record(ctx)->has_value());
  // With no earlier stamp in the folder the new one is the current time, so it lies between the
  // two clock readings.
  EXPECT_GE(signed_out_at(ctx.dir), before);
  EXPECT_LE(signed_out_at(ctx.dir), now_ms());
  EXPECT_FALSE(std::filesystem::exists(ctx.dir.path / LOCK_FILE_NAME));
}

TEST_F(SignOutKeyringTest, WithoutARecord) {
  const auto ctx = context(secret_service_store());
  EXPECT_EQ(sign_out_everywhere(ctx), false);
  EXPECT_TRUE(logouts().empty());
  EXPECT_GT(signed_out_at(ctx.dir), 0);
}

TEST_F(SignOutKeyringTest, ServiceDownStillSignsOut) {
  auto ctx = context(secret_service_store());
  auto down = config();
  // Sends connections for the web host to port 1 of the loopback address, away from the fixture's
  // server, so the logout request does not get through.
  down.test_connect_to = {std::string(kelto::build::WEB_HOST) + ":443:127.0.0.1:1"};
  ctx.http = signin_http_client(down);
  ASSERT_TRUE(store_record(ctx, record_to_json({1, "u1", TOKEN, 1})).has_value());
  EXPECT_EQ(sign_out_everywhere(ctx), true);
  EXPECT_FALSE(load_record(ctx)->has_value());
  EXPECT_GT(signed_out_at(ctx.dir), 0);
}

TEST_F(SignOutTest, UnreadableStoreChangesNothing) {
  auto store = std::make_shared<testing::MemoryStore>();
  const auto ctx = context(store);
  ASSERT_TRUE(store_record(ctx, record_to_json({1, "u1", TOKEN, 1})).has_value());
  store->fail_read = true;
  EXPECT_EQ(sign_out_everywhere(ctx).error(), SigninError::no_vault());
  EXPECT_TRUE(logouts().empty());
  EXPECT_TRUE(store->secret(ctx.vault_service, ctx.vault_user).has_value());
  EXPECT_EQ(signed_out_at(ctx.dir), 0);
  EXPECT_FALSE(std::filesystem::exists(ctx.dir.path / LOCK_FILE_NAME));
}

// Bytes that are not text block no sign-out: the entry goes like a record that fails its
// checks, and the stamp tells the other shells. Other readers still see no usable record.
TEST_F(SignOutTest, SecretThatIsNotTextIsRemovedLikeABrokenRecord) {
  auto store = std::make_shared<testing::MemoryStore>();
  const auto ctx = context(store);
  ASSERT_TRUE(store_record(ctx, std::string("\xFF\xFE{", 3)).has_value());
  // The outer result is the failure here; a missing record would be a success that holds an empty
  // optional.
  EXPECT_FALSE(load_record(ctx).has_value());
  EXPECT_EQ(sign_out_everywhere(ctx), false);
  EXPECT_TRUE(logouts().empty());
  EXPECT_FALSE(store->secret(ctx.vault_service, ctx.vault_user).has_value());
  EXPECT_GT(signed_out_at(ctx.dir), 0);
}

TEST_F(SignOutTest, UndeletableRecordWritesNoStamp) {
  auto store = std::make_shared<testing::MemoryStore>();
  const auto ctx = context(store);
  ASSERT_TRUE(store_record(ctx, record_to_json({1, "u1", TOKEN, 1})).has_value());
  store->fail_delete = true;
  EXPECT_EQ(sign_out_everywhere(ctx).error(), SigninError::no_vault());
  EXPECT_EQ(logouts().size(), 1u);  // already sent by then
  // The stamp comes last, so other shells are not told of a sign-out whose record could not be
  // removed.
  EXPECT_EQ(signed_out_at(ctx.dir), 0);
  EXPECT_FALSE(std::filesystem::exists(ctx.dir.path / LOCK_FILE_NAME));
}

TEST_F(SignOutTest, BusyLockTouchesNothing) {
  auto store = std::make_shared<testing::MemoryStore>();
  const auto ctx = context(store);
  ASSERT_TRUE(write_stamp(ctx.dir, 42));
  ASSERT_TRUE(store_record(ctx, record_to_json({1, "u1", TOKEN, 1})).has_value());
  // Must stay alive to the end of the test, since the sign-out has to find the lock taken.
  auto held = acquire_device_lock(ctx.dir, 0s);
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(sign_out_everywhere(ctx).error(), SigninError::busy());
  EXPECT_EQ(store->reads, 0);
  EXPECT_TRUE(logouts().empty());
  EXPECT_EQ(signed_out_at(ctx.dir), 42);
}

TEST_F(SignOutTest, StampGrowsPastAFutureValueAndWithinAMillisecond) {
  const auto ctx = context(std::make_shared<testing::MemoryStore>());
  const std::int64_t future = now_ms() + 86'400'000;
  ASSERT_TRUE(write_stamp(ctx.dir, future));
  ASSERT_TRUE(sign_out_everywhere(ctx).has_value());
  // The clock is a day behind the stored stamp, so the new value is that stamp plus one and not
  // the time.
  EXPECT_EQ(signed_out_at(ctx.dir), future + 1);
  ASSERT_TRUE(sign_out_everywhere(ctx).has_value());
  EXPECT_EQ(signed_out_at(ctx.dir), future + 2);

  // Back to the present: sign-outs in quick succession still grow by at least one.
  ASSERT_TRUE(write_stamp(ctx.dir, 0));
  std::int64_t last = 0;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(sign_out_everywhere(ctx).has_value());
    const auto stamp = signed_out_at(ctx.dir);
    EXPECT_GT(stamp, last);
    last = stamp;
  }
}

TEST_F(SignOutTest, ReadersNeverSeeANewerStamp) {
  const auto ctx = context(std::make_shared<testing::MemoryStore>());
  // From a future base every sign-out writes exactly the previous stamp plus one.
  const std::int64_t base = now_ms() + 86'400'000;
  ASSERT_TRUE(write_stamp(ctx.dir, base));
  constexpr int ROUNDS = 300;
  std::atomic<int> started{0};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < ROUNDS; ++i) {
      // Counted before the sign-out starts, so the stamp base + k can't be on disk while the
      // counter is still below k.
      started.fetch_add(1);
      if (!sign_out_everywhere(ctx)) break;
    }
    // Reached after a failed sign-out too, so the reading loop ends; the final stamp then shows
    // the shortfall.
    done = true;
  });
  int reads = 0;
  int too_new = 0;
  while (!done) {
    // The stamp is read before the counter. The other way round, the reader could load 5, the
    // writer could finish round 6, and a correct base + 6 would count as too new.
    const auto stamp = signed_out_at(ctx.dir);
    const auto bound = base + started.load();
    if (stamp > bound) ++too_new;
    ++reads;
  }
  writer.join();
  EXPECT_EQ(too_new, 0) << "of " << reads << " reads";
  EXPECT_EQ(signed_out_at(ctx.dir), base + ROUNDS);
}

}  // namespace
}  // namespace kelto::shared_signin
