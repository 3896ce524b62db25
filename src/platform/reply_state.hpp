#pragma once

// The shared state behind a Reply; the core keeps its own reference to answer calls that the
// handler did not take.

#include <memory>
#include <mutex>
#include <string>

#include "platform/reply.hpp"

namespace kelto::platform::detail {

struct ReplyState {
  std::mutex mutex;
  bool answered = false;
  // The Reply object still exists.
  bool held = true;
  // Set once the handler has taken the call: a Reply dropped unanswered after that rejects.
  bool armed = false;
  std::string abandoned_text;
  ReplyCallback deliver;

  static Reply make(std::shared_ptr<ReplyState> state) { return Reply(std::move(state)); }

  // The one answer; false when there was one already.
  bool answer(const ReplyOutcome& outcome);
  // After the handler took the call: a call dropped unanswered is rejected with `text`.
  void arm(std::string text);
  // The Reply object went away.
  void released();
};

}  // namespace kelto::platform::detail
