// The shared record in the credential store.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shared-signin/src/context.hpp"
#include "shared-signin/src/record.hpp"

namespace kelto::shared_signin {

// The entry named by the context: service `vault_service`, user `vault_user`, label
// "shared.<service>"; a failure text when the names cannot name an entry.
std::expected<VaultEntry, std::string> vault_entry(const SigninContext& context);

// The stored record; nothing when there is no entry or its secret is not a valid record; the
// store's failure text when it cannot be read, and also when the secret's bytes are not text.
std::expected<std::optional<SharedRecord>, std::string> load_record(const SigninContext& context);

// The stored record as a sign-out sees it: like `load_record`, except that a secret whose bytes
// are not text (no shell of the family writes one) is no record, so that the sign-out removes it
// as it removes any entry that fails the record checks.
std::expected<std::optional<SharedRecord>, std::string> load_record_for_removal(
    const SigninContext& context);

// Writes `record_text` as the entry's secret, creating or replacing the entry.
std::expected<void, std::string> store_record(const SigninContext& context,
                                              std::string_view record_text);

// Deletes the entry; success also when there was none.
std::expected<void, std::string> clear_record(const SigninContext& context);

}  // namespace kelto::shared_signin
