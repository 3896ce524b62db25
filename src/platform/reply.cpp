#include <utility>

#include "platform/reply_state.hpp"

namespace kelto::platform {

namespace detail {

bool ReplyState::answer(const ReplyOutcome& outcome) {
  ReplyCallback target;
  {
    std::lock_guard lock(mutex);
    if (answered) return false;
    answered = true;
    target = std::move(deliver);
    deliver = nullptr;
  }
  if (target) target(outcome);
  return true;
}

void ReplyState::arm(std::string text) {
  bool dropped = false;
  {
    std::lock_guard lock(mutex);
    armed = true;
    abandoned_text = text;
    dropped = !held && !answered;
  }
  if (dropped) answer({false, std::move(text)});
}

void ReplyState::released() {
  std::string text;
  {
    std::lock_guard lock(mutex);
    held = false;
    if (!armed || answered) return;
    text = abandoned_text;
  }
  answer({false, std::move(text)});
}

}  // namespace detail

Reply::Reply(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}

Reply Reply::to(ReplyCallback deliver) {
  auto state = std::make_shared<detail::ReplyState>();
  state->deliver = std::move(deliver);
  return Reply(std::move(state));
}

Reply::Reply(Reply&& other) noexcept : state_(std::move(other.state_)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (state_) state_->released();
    state_ = std::move(other.state_);
  }
  return *this;
}

Reply::~Reply() {
  if (state_) state_->released();
}

bool Reply::answer(const ReplyOutcome& outcome) {
  if (!state_) return false;
  return state_->answer(outcome);
}

bool Reply::resolve_json(std::string_view json_text) {
  if (!nlohmann::json::accept(json_text)) {
    return answer({false, "the command's reply is not valid JSON"});
  }
  return answer({true, std::string(json_text)});
}

bool Reply::resolve(const nlohmann::json& value) {
  // Invalid UTF-8 in a text value is replaced rather than failing the reply.
  return answer({true, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}

bool Reply::reject(std::string_view text) { return answer({false, std::string(text)}); }

bool Reply::answered() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->answered;
}

}  // namespace kelto::platform
