#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kelto::platform {

// The answer to one page call: a JSON text to resolve the page's promise with, or a text to
// reject it with.
struct ReplyOutcome {
  bool resolved = false;
  // Resolved: compact JSON text. Rejected: the rejection text itself (the transport writes it
  // to the page as a JSON string).
  std::string body;
};

using ReplyCallback = std::function<void(const ReplyOutcome&)>;

namespace detail {
struct ReplyState;
}

// The pending answer to a page call. Move-only; answered at most once, from any thread, also
// after the calling window has closed (the answer is then dropped). Every answer after the first
// returns false and changes nothing.
class Reply {
 public:
  // A reply whose one outcome goes to `deliver`, called on the answering thread.
  static Reply to(ReplyCallback deliver);

  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // `invoke_respond` with JSON text: the text must be one JSON value, else the call is
  // rejected with an error naming the fault (it is never sent to the page as script).
  bool resolve_json(std::string_view json_text);
  // `invoke_respond_value`: the value serialised compactly.
  bool resolve(const nlohmann::json& value);
  bool reject(std::string_view text);

  bool answered() const;

 private:
  friend struct detail::ReplyState;
  explicit Reply(std::shared_ptr<detail::ReplyState> state);
  bool answer(const ReplyOutcome& outcome);

  std::shared_ptr<detail::ReplyState> state_;
};

inline constexpr std::string_view reply_json_null = "null";
inline constexpr std::string_view reply_json_bool(bool value) { return value ? "true" : "false"; }

}  // namespace kelto::platform
