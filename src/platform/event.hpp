#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace kelto::platform {

// An event as listeners receive it; the payload keeps its members in insertion order.
struct Event {
  std::string name;
  nlohmann::ordered_json payload;
};

using ListenerId = std::uint64_t;
using EventHandler = std::function<void(const Event&)>;

// Where an emitted event goes: every listener, or only those of one window or web view label.
struct EventTarget {
  enum class Kind { Any, Label };
  Kind kind = Kind::Any;
  std::string label;

  static EventTarget any() { return {}; }
  static EventTarget to_label(std::string label) { return {Kind::Label, std::move(label)}; }
};

// Event names: non-empty, ASCII letters, digits, '-', '/', ':' and '_' only.
bool is_valid_event_name(std::string_view name);

// The same rule as a Result with the platform's error text.
Result<void> event_name_check(std::string_view name);

}  // namespace kelto::platform
