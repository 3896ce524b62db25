// The operating system's credential store, behind a small interface so that the shell's logic
// can be tested on an in-memory store.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelto::shared_signin {

// One entry of the credential store, named by service and user.
struct VaultEntry {
  std::string service;
  std::string user;
  // Shown by keyring managers; never read back.
  std::string label;
};

// Reads, writes and deletes the secret of one entry. Failures are texts for the caller to
// drop: they never carry a secret.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The entry's secret as stored (bytes), or nothing when there is no entry.
  virtual std::expected<std::optional<std::string>, std::string> read_secret(
      const VaultEntry& entry) = 0;
  // Creates or replaces the entry with `secret`.
  virtual std::expected<void, std::string> write_secret(const VaultEntry& entry,
                                                        std::string_view secret) = 0;
  // Deletes the entry; a missing entry is success.
  virtual std::expected<void, std::string> delete_secret(const VaultEntry& entry) = 0;
};

// The freedesktop Secret Service through libsecret: schema org.freedesktop.Secret.Generic,
// attributes "service" and "username", the secret a text/plain value in the default collection.
// Every item with those two attributes is the one entry, whoever wrote it: a write leaves only
// the new one, a delete removes them all, a read takes the last written. No operation unlocks or
// prompts, and each ends within a few seconds: a locked entry or collection, and a store that
// cannot be reached or does not answer, are failure texts.
std::shared_ptr<CredentialStore> secret_service_store();

}  // namespace kelto::shared_signin
