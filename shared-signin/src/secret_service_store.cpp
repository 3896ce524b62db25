#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "glib/glib_ptr.hpp"
#include "shared-signin/src/credential_store.hpp"

namespace kelto::shared_signin {
namespace {

// How long one store operation may take. A collection that is locked would have the Secret
// Service ask the user to unlock it, and a daemon that has stopped answering would hold every
// call until D-Bus gives up (25 s per call): neither may keep a sign-in step or a command-line
// mode waiting.
constexpr std::chrono::seconds STORE_CALL_LIMIT{5};

const SecretSchema* generic_schema() {
  static const SecretSchema schema = {"org.freedesktop.Secret.Generic",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Owns a GError and turns it into a failure text.
struct ErrorSlot {
  GError* error = nullptr;
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() {
    if (error) g_error_free(error);
  }
  std::string text(const char* what) const {
    std::string out = std::string("credential store: ") + what;
    if (error && error->message) out += std::string(": ") + error->message;
    return out;
  }
};

// A cancellable that a timer thread cancels once the operation has taken its limit; every
// libsecret call of one operation takes it, so the operation as a whole is bounded.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : cancellable_(g_cancellable_new()), timer_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
            g_cancellable_cancel(cancellable_.get());
          }
        }) {}
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    timer_.join();
  }
  GCancellable* get() const { return cancellable_.get(); }

 private:
  glib::ObjectPtr<GCancellable> cancellable_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread timer_;
};

// The entry's two attributes, for searching and creating.
class Attributes {
 public:
  explicit Attributes(const VaultEntry& entry) : table_(g_hash_table_new(g_str_hash, g_str_equal)) {
    g_hash_table_insert(table_, const_cast<char*>("service"),
                        const_cast<char*>(entry.service.c_str()));
    g_hash_table_insert(table_, const_cast<char*>("username"),
                        const_cast<char*>(entry.user.c_str()));
  }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  ~Attributes() { g_hash_table_unref(table_); }
  GHashTable* get() const { return table_; }

 private:
  GHashTable* table_;
};

const char* path_of(SecretItem* item) { return g_dbus_proxy_get_object_path(G_DBUS_PROXY(item)); }

// Every item with the entry's service and user attributes, whoever wrote it and whatever else it
// carries (with or without the schema attribute), in every collection. Nothing here unlocks: a
// locked match is a failure, never a prompt.
class Matches {
 public:
  static std::expected<Matches, std::string> find(const VaultEntry& entry,
                                                  const Deadline& deadline) {
    Matches found;
    ErrorSlot slot;
    found.service_ = glib::ObjectPtr<SecretService>(
        secret_service_get_sync(SECRET_SERVICE_NONE, deadline.get(), &slot.error));
    if (!found.service_) return std::unexpected(slot.text("cannot connect"));
    const Attributes attributes(entry);
    GList* list = secret_service_search_sync(found.service_.get(), nullptr, attributes.get(),
                                             SECRET_SEARCH_ALL, deadline.get(), &slot.error);
    if (slot.error) {
      g_list_free_full(list, g_object_unref);
      return std::unexpected(slot.text("cannot search"));
    }
    for (GList* at = list; at != nullptr; at = at->next) {
      found.items_.emplace_back(static_cast<SecretItem*>(at->data));
    }
    g_list_free(list);
    if (std::ranges::any_of(found.items_, [](const glib::ObjectPtr<SecretItem>& item) {
          return secret_item_get_locked(item.get());
        })) {
      return std::unexpected("credential store: the entry is locked");
    }
    return found;
  }

  SecretService* service() const { return service_.get(); }

  // The one the record is read from when another program left more than one: the last written.
  SecretItem* newest() const {
    SecretItem* best = nullptr;
    for (const auto& item : items_) {
      if (best == nullptr ||
          secret_item_get_modified(item.get()) > secret_item_get_modified(best)) {
        best = item.get();
      }
    }
    return best;
  }

  // Deletes every match but `keep` (a path, or null for none).
  std::expected<void, std::string> delete_all_but(const char* keep,
                                                  const Deadline& deadline) const {
    for (const auto& item : items_) {
      if (keep != nullptr && g_strcmp0(path_of(item.get()), keep) == 0) continue;
      ErrorSlot slot;
      if (!secret_item_delete_sync(item.get(), deadline.get(), &slot.error)) {
        return std::unexpected(slot.text("cannot delete"));
      }
    }
    return {};
  }

 private:
  Matches() = default;

  glib::ObjectPtr<SecretService> service_;
  std::vector<glib::ObjectPtr<SecretItem>> items_;
};

class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read_secret(
      const VaultEntry& entry) override {
    const Deadline deadline(STORE_CALL_LIMIT);
    const auto found = Matches::find(entry, deadline);
    if (!found) return std::unexpected(found.error());
    SecretItem* item = found->newest();
    if (item == nullptr) return std::optional<std::string>();
    ErrorSlot slot;
    if (!secret_item_load_secret_sync(item, deadline.get(), &slot.error)) {
      return std::unexpected(slot.text("cannot read"));
    }
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) return std::unexpected("credential store: cannot read: no secret");
    gsize size = 0;
    const gchar* bytes = secret_value_get(value, &size);
    std::string secret(bytes ? bytes : "", bytes ? size : 0);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(secret));
  }

  std::expected<void, std::string> write_secret(const VaultEntry& entry,
                                                std::string_view secret) override {
    const Deadline deadline(STORE_CALL_LIMIT);
    const auto found = Matches::find(entry, deadline);
    if (!found) return std::unexpected(found.error());
    ErrorSlot slot;
    // The default collection as it is: a missing one is not created and a locked one is not
    // unlocked, since either would ask the user.
    const glib::ObjectPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(found->service(), SECRET_COLLECTION_DEFAULT,
                                         SECRET_COLLECTION_NONE, deadline.get(), &slot.error));
    if (!collection) {
      if (slot.error) return std::unexpected(slot.text("cannot write"));
      return std::unexpected("credential store: cannot write: no default collection");
    }
    if (secret_collection_get_locked(collection.get())) {
      return std::unexpected("credential store: cannot write: the collection is locked");
    }
    SecretValue* value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const Attributes attributes(entry);
    const glib::ObjectPtr<SecretItem> written(secret_item_create_sync(
        collection.get(), generic_schema(), attributes.get(), entry.label.c_str(), value,
        SECRET_ITEM_CREATE_REPLACE, deadline.get(), &slot.error));
    secret_value_unref(value);
    if (!written) return std::unexpected(slot.text("cannot write"));
    // The new secret is in place first, so a reader meets the old record or the new one; then
    // the entries that the replacement did not reach (written by others without the schema
    // attribute, or in another collection) go, leaving one record.
    return found->delete_all_but(path_of(written.get()), deadline);
  }

  std::expected<void, std::string> delete_secret(const VaultEntry& entry) override {
    const Deadline deadline(STORE_CALL_LIMIT);
    const auto found = Matches::find(entry, deadline);
    if (!found) return std::unexpected(found.error());
    return found->delete_all_but(nullptr, deadline);
  }
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_store() {
  return std::make_shared<SecretServiceStore>();
}

}  // namespace kelto::shared_signin
