/*
 * Turns each sign-in operation into one POST through the client and checks the JSON reply before
 * handing out typed values. Refresh, ticket and client session share one path: build a compact
 * body, post it, parse the reply, then pick out string members. A failure in building, posting or
 * parsing comes back as that step's ReplyFailure, while a parsed reply of the wrong shape becomes
 * BadReply. Logout posts directly, since it needs no reply. No state is kept between calls.
 */
#include "shared-signin/src/net/service.hpp"

#include "shared-signin/src/json_text.hpp"

namespace kelto::shared_signin {
namespace {

using detail::BodyValue;

// Sends one call and judges its reply as JSON.
std::expected<nlohmann::json, ReplyFailure> call(
    const SigninHttpClient& client, std::string_view path,
    std::vector<std::pair<std::string_view, BodyValue>> members,
    std::optional<std::string_view> bearer = std::nullopt) {
  const auto body = detail::compact_object(std::move(members));
  // A body that cannot be built counts as Unavailable, and nothing is sent.
  if (!body) return std::unexpected(ReplyFailure::Unavailable);
  const auto reply = client.post(path, *body, bearer);
  if (!reply) return std::unexpected(reply.error());
  return read_json(*reply);
}

// The string member `key` of `value`, or nothing when `value` is not an object or the member
// is absent or not a string.
const std::string* string_member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

std::expected<RefreshReply, ReplyFailure> auth_refresh(const SigninHttpClient& client,
                                                       std::string_view refresh_token) {
  const auto value = call(client, REFRESH_PATH, {{"refreshToken", refresh_token}});
  if (!value) return std::unexpected(value.error());
  const auto* token = string_member(*value, "token");
  const auto* refresh = string_member(*value, "refreshToken");
  // Only presence and type are checked, so "" passes as either token. The pointers refer into
  // `value`, which is why the reply copies the strings.
  if (!token || !refresh) return std::unexpected(ReplyFailure::BadReply);
  return RefreshReply{*token, *refresh};
}

void auth_logout(const SigninHttpClient& client, std::string_view refresh_token) {
  const auto body = detail::compact_object({{"everywhere", true}, {"refreshToken", refresh_token}});
  // Without a body nothing is sent, and the caller is not told.
  if (!body) return;
  // The sign-out goes on whatever the service answers, so the reply is not read.
  (void)client.post(LOGOUT_PATH, *body, std::nullopt, false);
}

std::expected<std::string, ReplyFailure> mint_ticket(const SigninHttpClient& client,
                                                     std::string_view access_token) {
  // An unusable header value is refused before anything is sent.
  if (!header_value_ok(access_token)) return std::unexpected(ReplyFailure::Unavailable);
  const auto value = call(client, TICKET_PATH, {{"panel", TICKET_PANEL}}, access_token);
  if (!value) return std::unexpected(value.error());
  const auto* ticket = string_member(*value, "ticket");
  // The length counts bytes: 15 is refused, 16 is accepted.
  if (!ticket || ticket->size() < MIN_TICKET_BYTES) {
    return std::unexpected(ReplyFailure::BadReply);
  }
  return *ticket;
}

std::expected<SessionReply, ReplyFailure> client_session(const SigninHttpClient& client,
                                                         std::string_view ticket) {
  const auto value = call(client, CLIENT_SESSION_PATH, {{"ticket", ticket}});
  if (!value) return std::unexpected(value.error());
  // Stays null when the reply is not an object or its "user" is missing or not an object, so the
  // id lookup below must test it before dereferencing.
  const nlohmann::json* user = nullptr;
  if (value->is_object()) {
    const auto it = value->find("user");
    if (it != value->end() && it->is_object()) user = &*it;
  }
  const auto* id = user ? string_member(*user, "id") : nullptr;
  const auto* token = string_member(*value, "token");
  const auto* refresh = string_member(*value, "refreshToken");
  // The id must have text, but either token may be empty. A reply that is an array also ends here,
  // because string_member finds nothing in it.
  if (!id || id->empty() || !token || !refresh) return std::unexpected(ReplyFailure::BadReply);
  return SessionReply{*id, *token, *refresh};
}

}  // namespace kelto::shared_signin
