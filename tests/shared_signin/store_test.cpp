#include "shared-signin/src/store.hpp"

#include <gtest/gtest.h>

#include "test_keyring.hpp"

namespace kelto::shared_signin {
namespace {

const std::string TOKEN = "abcDEF0123456789-_.~+/=";

// Each case gets a fresh keyring of its own (ctest runs each case in its own process).
class SecretServiceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto keyring = testing::TestKeyring::start();
    ASSERT_TRUE(keyring.has_value()) << keyring.error();
    keyring_ = std::move(*keyring);
    context_ = SigninContext{vault_ids().service, vault_ids().user, SigninDir{},
                             LOCK_WAIT,           nullptr,          secret_service_store()};
  }
  void TearDown() override { keyring_.reset(); }

  // What another program sees under the entry's attributes.
  std::optional<std::string> lookup_with_secret_tool() {
    auto result = testing::run({"secret-tool", "lookup", "service", context_.vault_service,
                                "username", context_.vault_user},
                               options());
    if (!result || result->code != 0) return std::nullopt;
    return result->out;
  }
  void store_with_secret_tool(const std::string& secret) {
    auto options_in = options();
    options_in.pipe_stdin = true;
    auto child = testing::spawn({"secret-tool", "store", "--label=other program", "service",
                                 context_.vault_service, "username", context_.vault_user},
                                options_in);
    ASSERT_TRUE(child.has_value()) << child.error();
    ASSERT_EQ(::write(child->stdin_fd(), secret.data(), secret.size()),
              static_cast<ssize_t>(secret.size()));
    child->close_stdin();
    ASSERT_EQ(child->wait(), 0);
  }
  testing::SpawnOptions options() const {
    testing::SpawnOptions o;
    o.env = keyring_->child_env();
    return o;
  }

  std::unique_ptr<testing::TestKeyring> keyring_;
  SigninContext context_;
};

TEST_F(SecretServiceStoreTest, StoreLoadReplaceClear) {
  auto empty = load_record(context_);
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_FALSE(empty->has_value());

  const SharedRecord first{1, "user-1", TOKEN, 1767225600123};
  ASSERT_TRUE(store_record(context_, record_to_json(first)).has_value());
  auto loaded = load_record(context_);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, first);
  // The entry's form is shared with programs that we do not control.
  EXPECT_EQ(lookup_with_secret_tool(), record_to_json(first));

  const SharedRecord second{1, "user-2", TOKEN + "x", 5};
  ASSERT_TRUE(store_record(context_, record_to_json(second)).has_value());
  EXPECT_EQ(*load_record(context_), second);

  ASSERT_TRUE(clear_record(context_).has_value());
  EXPECT_FALSE(load_record(context_)->has_value());
  EXPECT_EQ(lookup_with_secret_tool(), std::nullopt);
  // Clearing a missing entry is success too.
  EXPECT_TRUE(clear_record(context_).has_value());
}

TEST_F(SecretServiceStoreTest, ForeignSecretsReadAsNoRecord) {
  for (const std::string secret : {"not json", "[1,\"u\"]", "", "{\"v\":2}"}) {
    store_with_secret_tool(secret);
    auto loaded = load_record(context_);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_FALSE(loaded->has_value()) << secret;
    // Loading leaves the entry as it was.
    EXPECT_EQ(lookup_with_secret_tool(), secret);
  }
  // A record written by another shell of the family in the array form.
  store_with_secret_tool("[1,\"u9\",\"" + TOKEN + "\"]");
  EXPECT_EQ(*load_record(context_), (SharedRecord{1, "u9", TOKEN, 0}));
}

TEST_F(SecretServiceStoreTest, BinarySecretIsAStoreFailure) {
  store_with_secret_tool(std::string("\xFF\xFE{", 3));
  auto loaded = load_record(context_);
  EXPECT_FALSE(loaded.has_value());
}

TEST_F(SecretServiceStoreTest, EntriesOfOtherNamesAreSeparate) {
  SigninContext other = context_;
  other.vault_service = "example.other.desktop.signin";
  ASSERT_TRUE(store_record(other, record_to_json({1, "o", TOKEN, 0})).has_value());
  EXPECT_FALSE(load_record(context_)->has_value());
  ASSERT_TRUE(clear_record(context_).has_value());
  EXPECT_TRUE(load_record(other)->has_value());
}

TEST(VaultEntryTest, NamesAndLabel) {
  const auto ids = vault_ids();
  EXPECT_TRUE(ids.service.ends_with(".desktop.signin"));
  EXPECT_EQ(ids.user, "shared");
  SigninContext context{ids.service, ids.user, {}, LOCK_WAIT, nullptr, nullptr};
  const auto entry = vault_entry(context);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->label, "shared." + ids.service);
  context.vault_service.clear();
  EXPECT_FALSE(vault_entry(context).has_value());
  context.vault_service = std::string("a\0b", 3);
  EXPECT_FALSE(vault_entry(context).has_value());
}

}  // namespace
}  // namespace kelto::shared_signin
