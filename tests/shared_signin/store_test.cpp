#include "shared-signin/src/store.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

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

// Entries as other programs leave them: libsecret called without a schema, so the item carries
// the two attributes and no schema attribute; its write replaces nothing with more attributes.
struct Entry {
  std::string secret;
  bool has_schema = false;
  friend bool operator==(const Entry&, const Entry&) = default;
  friend void PrintTo(const Entry& entry, std::ostream* out) {
    *out << entry.secret << (entry.has_schema ? " (with the schema)" : " (without the schema)");
  }
};

GHashTable* attributes_of(const SigninContext& context) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"),
                      const_cast<char*>(context.vault_service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("username"),
                      const_cast<char*>(context.vault_user.c_str()));
  return attributes;
}

// An item added beside whatever is there, as a program that does not replace adds it.
void write_without_schema(const SigninContext& context, const std::string& secret) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  g_object_unref(service);
  ASSERT_NE(collection, nullptr) << (error ? error->message : "no default collection");
  SecretValue* value =
      secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GHashTable* attributes = attributes_of(context);
  SecretItem* item = secret_item_create_sync(collection, nullptr, attributes, "another program",
                                             value, SECRET_ITEM_CREATE_NONE, nullptr, &error);
  g_hash_table_unref(attributes);
  secret_value_unref(value);
  g_object_unref(collection);
  ASSERT_NE(item, nullptr) << (error ? error->message : "");
  g_object_unref(item);
}

// Every item under the entry's two attributes, with its secret, in no particular order.
std::vector<Entry> entries_of(const SigninContext& context) {
  GError* error = nullptr;
  GHashTable* attributes = attributes_of(context);
  GList* items = secret_service_search_sync(
      nullptr, nullptr, attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  g_hash_table_unref(attributes);
  EXPECT_EQ(error, nullptr) << error->message;
  std::vector<Entry> found;
  for (GList* at = items; at != nullptr; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    Entry entry;
    if (SecretValue* value = secret_item_get_secret(item)) {
      gsize size = 0;
      const gchar* bytes = secret_value_get(value, &size);
      entry.secret.assign(bytes, size);
      secret_value_unref(value);
    }
    GHashTable* held = secret_item_get_attributes(item);
    entry.has_schema = g_hash_table_contains(held, "xdg:schema");
    g_hash_table_unref(held);
    found.push_back(entry);
  }
  g_list_free_full(items, g_object_unref);
  std::ranges::sort(found, {}, &Entry::secret);
  return found;
}

// One record per service and user: whoever wrote an entry under the two attributes, a store
// leaves only its own, a clear leaves none, and a read takes the last written.
TEST_F(SecretServiceStoreTest, EveryEntryOfTheNamesIsTheOneRecord) {
  const std::string stale = record_to_json({1, "stale", TOKEN, 1});
  const std::string ours = record_to_json({1, "ours", TOKEN, 2});
  const std::string fresh = record_to_json({1, "fresh", TOKEN, 3});

  write_without_schema(context_, stale);
  ASSERT_TRUE(store_record(context_, ours).has_value());
  EXPECT_EQ(entries_of(context_), (std::vector<Entry>{{ours, true}}));
  EXPECT_EQ(load_record(context_)->value().user_id, "ours");

  // Written after ours (the store's clock counts whole seconds): the read takes it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  write_without_schema(context_, fresh);
  ASSERT_EQ(entries_of(context_).size(), 2u);
  EXPECT_EQ(load_record(context_)->value().user_id, "fresh");

  ASSERT_TRUE(clear_record(context_).has_value());
  EXPECT_TRUE(entries_of(context_).empty());
  EXPECT_FALSE(load_record(context_)->has_value());
}

// A locked collection, with the desktop's prompter up and no one to answer it: nothing asks for
// an unlock, and every operation ends as the store failure (a read of a collection that holds no
// entry is simply no record, a delete of nothing a success).
TEST(LockedStoreTest, OperationsFailWithoutWaitingForAnUnlock) {
  auto keyring = testing::TestKeyring::start({"kelto-test-password"});
  ASSERT_TRUE(keyring.has_value()) << keyring.error();
  const SigninContext context{vault_ids().service, vault_ids().user, SigninDir{},
                              LOCK_WAIT,           nullptr,          secret_service_store()};
  SigninContext other = context;
  other.vault_service = "example.other.desktop.signin";
  const std::string record = record_to_json({1, "u1", TOKEN, 1});
  ASSERT_TRUE(store_record(context, record).has_value());
  const auto locked = (*keyring)->lock_behind_prompter();
  ASSERT_TRUE(locked.has_value()) << locked.error();

  struct Case {
    const char* what;
    const SigninContext* on;
    std::function<bool(const SigninContext&)> succeeds;
    bool expected;
  };
  const Case cases[] = {
      {"read the entry", &context, [](auto& c) { return load_record(c).has_value(); }, false},
      {"write the entry", &context, [&](auto& c) { return store_record(c, record).has_value(); },
       false},
      {"delete the entry", &context, [](auto& c) { return clear_record(c).has_value(); }, false},
      {"read no entry", &other, [](auto& c) { return load_record(c).has_value(); }, true},
      {"write a new entry", &other, [&](auto& c) { return store_record(c, record).has_value(); },
       false},
      {"delete no entry", &other, [](auto& c) { return clear_record(c).has_value(); }, true},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(c.succeeds(*c.on), c.expected) << c.what;
    // A prompt would wait for ever; this only tells a hang from an answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << c.what;
  }
}

// A daemon that holds its bus name but answers nothing: each operation gives up within its bound
// as a failure, and once the daemon answers again the store works again.
TEST_F(SecretServiceStoreTest, AStoreThatDoesNotAnswerIsAFailure) {
  const SharedRecord record{1, "u1", TOKEN, 1};
  ASSERT_TRUE(store_record(context_, record_to_json(record)).has_value());
  keyring_->freeze();
  for (const auto& [what, operation] : std::vector<std::pair<const char*, std::function<bool()>>>{
           {"read", [&] { return load_record(context_).has_value(); }},
           {"write", [&] { return store_record(context_, record_to_json(record)).has_value(); }},
           {"delete", [&] { return clear_record(context_).has_value(); }}}) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(operation()) << what;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << what;
  }
  keyring_->resume();
  // The daemon first works through what queued up while it was stopped; on a busy machine the
  // first read after that may still run out of its bound.
  auto again = load_record(context_);
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !again && std::chrono::steady_clock::now() < until;) {
    again = load_record(context_);
  }
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, record);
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
