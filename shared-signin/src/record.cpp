/*
 * Checks shared records, writes them as JSON and reads them back. Reading streams the text through
 * RecordReader, which settles shape and types; its result then goes through the same field rules
 * that new records must pass. Writing produces the object form, while reading also takes an array
 * whose positions stand for the fields. The reader holds the state of one parse, so each text gets
 * a fresh one.
 */
#include "shared-signin/src/record.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <variant>

#include "shared-signin/src/clock.hpp"
#include "shared-signin/src/json_text.hpp"

namespace kelto::shared_signin {
namespace {

// Explicit ranges keep the answer independent of the locale; a byte of a multi-byte UTF-8
// character fails them all.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The numeric values of the first four serve as bit positions in `seen_`; Skip marks a value to be
// ignored and never gets a bit.
enum class Field { V, UserId, RefreshToken, UpdatedAt, Skip };

// Gives JSON null its own alternative, so null is refused for a known field but passes for a
// skipped one. A null "updated_at" therefore fails, while an absent one reads as 0.
struct Null {};
using Scalar = std::variant<Null, bool, std::int64_t, std::uint64_t, double, std::string>;

// Collects the record's fields from the parser's events, refusing anything that is not one of
// the two accepted shapes. It keeps no tree: unknown members are skipped as they stream past.
class RecordReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return scalar(Null{}); }
  bool boolean(bool value) override { return scalar(value); }
  // The parser reports whole numbers with a minus sign here and the others as unsigned; those too
  // large for 64 bits arrive as floats.
  bool number_integer(number_integer_t value) override {
    return scalar(static_cast<std::int64_t>(value));
  }
  bool number_unsigned(number_unsigned_t value) override {
    return scalar(static_cast<std::uint64_t>(value));
  }
  bool number_float(number_float_t value, const string_t&) override { return scalar(value); }
  bool string(string_t& value) override { return scalar(std::move(value)); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Shape::Object); }
  bool start_array(std::size_t) override { return open(Shape::Array); }
  bool end_object() override { return close(); }
  bool end_array() override {
    // Depth 1 means the outer array is closing. [1,"u","t"] leaves `index_` at 3 and is accepted;
    // two elements, or a nested fifth one, are refused here.
    if (depth_ == 1 && (index_ < 3 || index_ > 4)) return false;
    return close();
  }

  bool key(string_t& name) override {
    // Names inside a nested value are ignored, so a "v" in an unknown member cannot fill the
    // record's own field.
    if (depth_ != 1) return true;
    if (name == "v") {
      pending_ = Field::V;
    } else if (name == "user_id") {
      pending_ = Field::UserId;
    } else if (name == "refresh_token") {
      pending_ = Field::RefreshToken;
    } else if (name == "updated_at") {
      pending_ = Field::UpdatedAt;
    } else {
      pending_ = Field::Skip;
      return true;
    }
    // "v" has value 0 and takes bit 1, "updated_at" has value 3 and takes bit 8. A second "v"
    // finds its bit set and stops the parse, even with an equal value.
    const auto bit = 1u << static_cast<unsigned>(pending_);
    if (seen_ & bit) return false;
    seen_ |= bit;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  // The fields read, once the parse has succeeded; nothing when a required one is missing.
  std::optional<SharedRecord> result() const {
    if (!v_ || !user_id_ || !refresh_token_) return std::nullopt;
    return SharedRecord{*v_, *user_id_, *refresh_token_, updated_at_.value_or(0)};
  }

 private:
  enum class Shape { None, Object, Array };

  bool open(Shape shape) {
    if (depth_ == 0) {
      shape_ = shape;
    } else if (depth_ == 1 && current_field() != Field::Skip) {
      return false;  // A taken field never holds an object or an array.
    }
    ++depth_;
    return true;
  }

  // A nested value that ends back at depth 1 of an array counts as one element, just as a scalar
  // does.
  bool close() {
    --depth_;
    if (depth_ == 1 && shape_ == Shape::Array) ++index_;
    return true;
  }

  // The field that the next value at depth 1 fills.
  Field current_field() const {
    if (shape_ == Shape::Object) return pending_;
    switch (index_) {
      case 0:
        return Field::V;
      case 1:
        return Field::UserId;
      case 2:
        return Field::RefreshToken;
      case 3:
        return Field::UpdatedAt;
      default:
        return Field::Skip;
    }
  }

  bool scalar(Scalar value) {
    if (depth_ == 0) return false;  // A lone string, number or null is no record.
    if (depth_ > 1) return true;    // Inside a skipped member.
    if (shape_ == Shape::Array && index_ >= 4) return false;
    const bool ok = assign(current_field(), std::move(value));
    // Advanced only after the assignment, because current_field() reads `index_` to choose the
    // field.
    if (shape_ == Shape::Array) ++index_;
    return ok;
  }

  bool assign(Field field, Scalar value) {
    switch (field) {
      case Field::Skip:
        return true;
      case Field::V:
        // The bound must come before the cast: 257 would otherwise wrap to 1 and pass as the
        // accepted version.
        if (const auto* u = std::get_if<std::uint64_t>(&value); u && *u <= 255) {
          v_ = static_cast<std::uint8_t>(*u);
          return true;
        }
        return false;  // Negative integers and fractions are not versions.
      case Field::UserId:
        if (auto* s = std::get_if<std::string>(&value)) {
          user_id_ = std::move(*s);
          return true;
        }
        return false;
      case Field::RefreshToken:
        if (auto* s = std::get_if<std::string>(&value)) {
          refresh_token_ = std::move(*s);
          return true;
        }
        return false;
      case Field::UpdatedAt:
        // Negative times arrive as this alternative and are kept.
        if (const auto* i = std::get_if<std::int64_t>(&value)) {
          updated_at_ = *i;
          return true;
        }
        // 9223372036854775807 is the largest value taken; one more would not fit the signed field.
        if (const auto* u = std::get_if<std::uint64_t>(&value);
            u && *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          updated_at_ = static_cast<std::int64_t>(*u);
          return true;
        }
        return false;
    }
    return false;
  }

  // 0 is outside the value, 1 is among the record's own members, and 2 or more is inside a skipped
  // one.
  int depth_ = 0;
  Shape shape_ = Shape::None;
  Field pending_ = Field::Skip;
  unsigned seen_ = 0;
  std::size_t index_ = 0;
  std::optional<std::uint8_t> v_;
  std::optional<std::string> user_id_;
  std::optional<std::string> refresh_token_;
  std::optional<std::int64_t> updated_at_;
};

}  // namespace

bool token_charset_ok(std::string_view bytes) {
  for (const char c : bytes) {
    if (is_ascii_alnum(c)) continue;
    switch (c) {
      case '+':
      case '-':
      case '.':
      case '/':
      case '=':
      case '_':
      case '~':
        continue;
      default:
        return false;
    }
  }
  return true;
}

bool user_id_ok(std::string_view user_id) {
  if (user_id.empty() || user_id.size() > 64) return false;
  for (const char c : user_id) {
    if (!is_ascii_alnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

bool refresh_token_ok(std::string_view refresh_token) {
  return refresh_token.size() >= 16 && refresh_token.size() <= 4096 &&
         token_charset_ok(refresh_token);
}

// The reader accepts any `v` from 0 to 255; this is where versions other than 1 are turned away.
bool record_rules_ok(const SharedRecord& record) {
  return record.v == 1 && user_id_ok(record.user_id) && refresh_token_ok(record.refresh_token);
}

std::optional<SharedRecord> new_shared_record(std::string_view user_id,
                                              std::string_view refresh_token) {
  if (!user_id_ok(user_id) || !refresh_token_ok(refresh_token)) return std::nullopt;
  return SharedRecord{1, std::string(user_id), std::string(refresh_token), now_ms()};
}

std::string record_to_json(const SharedRecord& record) {
  // to_string takes the 8-bit `v` as an int, so 1 is written as the digit and not as a control
  // character.
  std::string out = "{\"v\":" + std::to_string(record.v) + ",\"user_id\":";
  if (!detail::append_json_string(out, record.user_id)) return {};
  out += ",\"refresh_token\":";
  if (!detail::append_json_string(out, record.refresh_token)) return {};
  out += ",\"updated_at\":" + std::to_string(record.updated_at) + "}";
  return out;
}

std::optional<SharedRecord> record_from_json(std::string_view text) {
  // The parser would skip a byte-order mark; only JSON white space may come before the value.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  RecordReader reader;
  // Strict: the value must be followed by nothing but JSON white space.
  if (!nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true)) {
    return std::nullopt;
  }
  auto record = reader.result();
  // A successful parse proves only the shape: {} parses but lacks the required fields, and a
  // 3-byte refresh token is a string yet breaks the length rule.
  if (!record || !record_rules_ok(*record)) return std::nullopt;
  return record;
}

}  // namespace kelto::shared_signin
