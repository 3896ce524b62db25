#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/access.hpp"
#include "platform/app.hpp"
#include "platform/error.hpp"
#include "platform/reply.hpp"
#include "platform/window.hpp"

namespace kelto::platform {

using Bytes = std::vector<std::uint8_t>;

// A call's arguments: a JSON value (normally an object), or a raw byte payload.
using Payload = std::variant<nlohmann::json, Bytes>;

// One page call as the platform hands it to the invoke handler, which owns it from then on.
struct PageCall {
  std::string name;
  Payload payload;
  // The calling window (with its one web view) and the web view's label.
  Window window;
  std::string webview_label;
  // Where the call came from, as the engine reported it (the calling frame, not the web view).
  CallOrigin origin;
  App app;
  Reply reply;
};

// Argument readers. A JSON null counts as absent; keys a command does not read are ignored.
// Each error is the full argument-error text: "invalid args `key` for command `name`: reason".
Result<std::string> arg_string(const PageCall& call, std::string_view key);
Result<std::optional<std::string>> arg_opt_string(const PageCall& call, std::string_view key);
// arg_string that moves the text out of the call's arguments instead of copying it (for large
// texts such as self-update chunks); the key then reads as an empty text.
Result<std::string> take_arg_string(PageCall& call, std::string_view key);
// Rejects negative and fractional numbers and those above 2^64 - 1.
Result<std::optional<std::uint64_t>> arg_opt_u64(const PageCall& call, std::string_view key);
// Any JSON number.
Result<std::optional<double>> arg_opt_f64(const PageCall& call, std::string_view key);
// The calling window with its web view, and the application handle.
Result<Window> arg_webview_window(const PageCall& call);
Result<App> arg_app_handle(const PageCall& call);

// The member `key` of a JSON object; nullptr when `value` is no object or has no such key.
const nlohmann::json* json_get(const nlohmann::json& value, std::string_view key);

// The argument-error text for `key` of command `command` with `reason`.
std::string argument_error_text(std::string_view command, std::string_view key,
                                std::string_view reason);

// Rejects the call's reply with `error`'s text; for `if (!x) return reject_with(call, x.error())`.
void reject_with(PageCall& call, const Error& error);

}  // namespace kelto::platform
