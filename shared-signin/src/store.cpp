#include "shared-signin/src/store.hpp"

#include "text/text.hpp"

namespace kelto::shared_signin {
namespace {

bool name_ok(std::string_view name) {
  return !name.empty() && name.find('\0') == std::string_view::npos &&
         kelto::text::is_valid_utf8(name);
}

std::expected<CredentialStore*, std::string> store_of(const SigninContext& context) {
  if (!context.store) return std::unexpected("credential store: none");
  return context.store.get();
}

// What a secret whose bytes are not UTF-8 reads as.
enum class NotText { IsAFailure, IsNoRecord };

std::expected<std::optional<SharedRecord>, std::string> load_secret_record(
    const SigninContext& context, NotText not_text) {
  const auto entry = vault_entry(context);
  if (!entry) return std::unexpected(entry.error());
  const auto store = store_of(context);
  if (!store) return std::unexpected(store.error());
  const auto secret = (*store)->read_secret(*entry);
  if (!secret) return std::unexpected(secret.error());
  const auto& text = *secret;
  if (!text) return std::optional<SharedRecord>();
  if (!kelto::text::is_valid_utf8(*text)) {
    if (not_text == NotText::IsNoRecord) return std::optional<SharedRecord>();
    return std::unexpected("credential store: secret is not text");
  }
  return record_from_json(*text);
}

}  // namespace

std::expected<VaultEntry, std::string> vault_entry(const SigninContext& context) {
  if (!name_ok(context.vault_service) || !name_ok(context.vault_user)) {
    return std::unexpected("credential store: unusable entry name");
  }
  return VaultEntry{context.vault_service, context.vault_user,
                    context.vault_user + "." + context.vault_service};
}

std::expected<std::optional<SharedRecord>, std::string> load_record(const SigninContext& context) {
  return load_secret_record(context, NotText::IsAFailure);
}

std::expected<std::optional<SharedRecord>, std::string> load_record_for_removal(
    const SigninContext& context) {
  return load_secret_record(context, NotText::IsNoRecord);
}

std::expected<void, std::string> store_record(const SigninContext& context,
                                              std::string_view record_text) {
  const auto entry = vault_entry(context);
  if (!entry) return std::unexpected(entry.error());
  const auto store = store_of(context);
  if (!store) return std::unexpected(store.error());
  return (*store)->write_secret(*entry, record_text);
}

std::expected<void, std::string> clear_record(const SigninContext& context) {
  const auto entry = vault_entry(context);
  if (!entry) return std::unexpected(entry.error());
  const auto store = store_of(context);
  if (!store) return std::unexpected(store.error());
  return (*store)->delete_secret(*entry);
}

}  // namespace kelto::shared_signin
