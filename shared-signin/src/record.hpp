// The shared record: who is signed in and the refresh token every shell of the family shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelto::shared_signin {

// The family's shared session, stored as compact JSON in the credential store.
struct SharedRecord {
  std::uint8_t v = 1;
  std::string user_id;
  std::string refresh_token;
  // When the record was made, in Unix milliseconds; informational, never compared.
  std::int64_t updated_at = 0;

  friend bool operator==(const SharedRecord&, const SharedRecord&) = default;
};

// True when every byte is an ASCII letter or digit or one of + - . / = _ ~ (also for "").
bool token_charset_ok(std::string_view bytes);

// The record rules for each field: a user id of 1 to 64 letters, digits, '-' or '_'; a refresh
// token of 16 to 4096 bytes from the token alphabet.
bool user_id_ok(std::string_view user_id);
bool refresh_token_ok(std::string_view refresh_token);

// Whether `record` passes every record rule (`v` is 1 and both texts are acceptable).
bool record_rules_ok(const SharedRecord& record);

// A record of `user_id` and `refresh_token` made now, or nothing when either breaks the rules.
std::optional<SharedRecord> new_shared_record(std::string_view user_id,
                                              std::string_view refresh_token);

// The record text: {"v":1,"user_id":...,"refresh_token":...,"updated_at":...}, no white space;
// empty when a text is not UTF-8 (an empty secret reads back as no record).
std::string record_to_json(const SharedRecord& record);

// The record that a stored secret holds: one JSON object (members in any order, unknown ones
// skipped, a repeated known key invalid) or an array of 3 or 4 fields, with white space around
// it and nothing else; nothing when the text is not such a value or the record breaks the rules.
std::optional<SharedRecord> record_from_json(std::string_view text);

}  // namespace kelto::shared_signin
