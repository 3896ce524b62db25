#include <libsecret/secret.h>

#include "shared-signin/src/credential_store.hpp"
#include "text/text.hpp"

namespace kelto::shared_signin {
namespace {

const SecretSchema* generic_schema() {
  // Matching ignores the schema name, so an entry that another program stored with the same
  // two attributes is the same entry.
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

class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read_secret(
      const VaultEntry& entry) override {
    ErrorSlot slot;
    SecretValue* value = secret_password_lookup_binary_sync(
        generic_schema(), nullptr, &slot.error, "service", entry.service.c_str(), "username",
        entry.user.c_str(), nullptr);
    if (slot.error) return std::unexpected(slot.text("cannot read"));
    if (value == nullptr) return std::optional<std::string>();
    gsize size = 0;
    const gchar* bytes = secret_value_get(value, &size);
    std::string secret(bytes ? bytes : "", bytes ? size : 0);
    secret_value_unref(value);
    // The record is text; bytes that are not UTF-8 were not written by a shell of the family.
    if (!kelto::text::is_valid_utf8(secret))
      return std::unexpected("credential store: secret is not text");
    return std::optional<std::string>(std::move(secret));
  }

  std::expected<void, std::string> write_secret(const VaultEntry& entry,
                                                std::string_view secret) override {
    ErrorSlot slot;
    SecretValue* value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const gboolean stored = secret_password_store_binary_sync(
        generic_schema(), SECRET_COLLECTION_DEFAULT, entry.label.c_str(), value, nullptr,
        &slot.error, "service", entry.service.c_str(), "username", entry.user.c_str(), nullptr);
    secret_value_unref(value);
    if (!stored || slot.error) return std::unexpected(slot.text("cannot write"));
    return {};
  }

  std::expected<void, std::string> delete_secret(const VaultEntry& entry) override {
    ErrorSlot slot;
    secret_password_clear_sync(generic_schema(), nullptr, &slot.error, "service",
                               entry.service.c_str(), "username", entry.user.c_str(), nullptr);
    if (slot.error) return std::unexpected(slot.text("cannot delete"));
    return {};
  }
};

}  // namespace

std::shared_ptr<CredentialStore> secret_service_store() {
  return std::make_shared<SecretServiceStore>();
}

}  // namespace kelto::shared_signin
