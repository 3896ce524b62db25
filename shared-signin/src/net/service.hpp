// The calls of the family's authentication and single-sign-on service.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shared-signin/src/net/client.hpp"

namespace kelto::shared_signin {

// Endpoint paths under the service base.
inline constexpr std::string_view REFRESH_PATH = "/api/auth/refresh";
inline constexpr std::string_view LOGOUT_PATH = "/api/auth/logout";
inline constexpr std::string_view TICKET_PATH = "/api/sso/ticket";
inline constexpr std::string_view CLIENT_SESSION_PATH = "/api/sso/client-session";
// The panel name that a ticket is minted for.
inline constexpr std::string_view TICKET_PANEL = "rimo-desktop";
// A ticket shorter than this is not a ticket.
inline constexpr std::size_t MIN_TICKET_BYTES = 16;

// The reply of a refresh: a new access token and a new refresh token (either may be empty).
struct RefreshReply {
  std::string token;
  std::string refresh_token;
};

// The reply of a client session: the user's id (not empty) and the session's two tokens.
struct SessionReply {
  std::string user_id;
  std::string token;
  std::string refresh_token;
};

// Renews a session: POST {"refreshToken":...} to the refresh path.
std::expected<RefreshReply, ReplyFailure> auth_refresh(const SigninHttpClient& client,
                                                       std::string_view refresh_token);

// Ends the session everywhere: POST {"everywhere":true,"refreshToken":...}; the outcome is
// ignored and the reply released unread.
void auth_logout(const SigninHttpClient& client, std::string_view refresh_token);

// A one-time ticket for `access_token` (sent as the bearer, unchanged): at least 16 bytes.
std::expected<std::string, ReplyFailure> mint_ticket(const SigninHttpClient& client,
                                                     std::string_view access_token);

// The session behind a one-time ticket.
std::expected<SessionReply, ReplyFailure> client_session(const SigninHttpClient& client,
                                                         std::string_view ticket);

}  // namespace kelto::shared_signin
