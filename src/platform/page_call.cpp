#include "platform/page_call.hpp"

#include <cmath>
#include <limits>

#include "platform/concat.hpp"

namespace kelto::platform {

namespace {

// How a JSON value reads in an error text: its type, and the value itself when it is short.
std::string describe(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return detail::concat({"boolean `", value.get<bool>() ? "true" : "false", "`"});
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return detail::concat({"integer `", value.dump(), "`"});
    case nlohmann::json::value_t::number_float:
      return detail::concat({"floating point `", value.dump(), "`"});
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "null";
  }
}

std::unexpected<Error> arg_error(const PageCall& call, std::string_view key,
                                 std::string_view reason) {
  return fail(argument_error_text(call.name, key, reason));
}

// The value of `key`, nullptr when absent or null; an error for a bytes payload.
Result<const nlohmann::json*> lookup(const PageCall& call, std::string_view key) {
  if (std::holds_alternative<Bytes>(call.payload)) {
    return arg_error(call, key,
                     detail::concat({"command ", call.name, " expected a value for key ", key,
                                     " but the IPC call used a bytes payload"}));
  }
  const nlohmann::json* value = json_get(std::get<nlohmann::json>(call.payload), key);
  if (value != nullptr && value->is_null()) value = nullptr;
  return value;
}

// The text value of `key`: nullptr when absent or null; an error for another type.
Result<const nlohmann::json*> text_value(const PageCall& call, std::string_view key) {
  auto value = lookup(call, key);
  if (value && *value != nullptr && !(*value)->is_string()) {
    return arg_error(call, key,
                     detail::concat({"invalid type: ", describe(**value), ", expected a string"}));
  }
  return value;
}

// The same for a required key: absent or null is an error.
Result<const nlohmann::json*> required_text(const PageCall& call, std::string_view key) {
  auto value = text_value(call, key);
  if (value && *value == nullptr) {
    return arg_error(call, key,
                     detail::concat({"command ", call.name, " missing required key ", key}));
  }
  return value;
}

}  // namespace

std::string argument_error_text(std::string_view command, std::string_view key,
                                std::string_view reason) {
  return detail::concat({"invalid args `", key, "` for command `", command, "`: ", reason});
}

const nlohmann::json* json_get(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

Result<std::optional<std::string>> arg_opt_string(const PageCall& call, std::string_view key) {
  auto value = text_value(call, key);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr) return std::optional<std::string>{};
  return (*value)->get<std::string>();
}

Result<std::string> arg_string(const PageCall& call, std::string_view key) {
  auto value = required_text(call, key);
  if (!value) return std::unexpected(value.error());
  return (*value)->get<std::string>();
}

Result<std::string> take_arg_string(PageCall& call, std::string_view key) {
  auto value = required_text(call, key);
  if (!value) return std::unexpected(value.error());
  // The value lies in this call's own payload, which the caller may change.
  return std::move(const_cast<nlohmann::json*>(*value)->get_ref<std::string&>());
}

Result<std::optional<std::uint64_t>> arg_opt_u64(const PageCall& call, std::string_view key) {
  auto value = lookup(call, key);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr) return std::optional<std::uint64_t>{};
  const nlohmann::json& v = **value;
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    if (v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return arg_error(call, key, detail::concat({"invalid value: ", describe(v), ", expected u64"}));
  }
  return arg_error(call, key, detail::concat({"invalid type: ", describe(v), ", expected u64"}));
}

Result<std::optional<double>> arg_opt_f64(const PageCall& call, std::string_view key) {
  auto value = lookup(call, key);
  if (!value) return std::unexpected(value.error());
  if (*value == nullptr) return std::optional<double>{};
  if (!(*value)->is_number()) {
    return arg_error(call, key,
                     detail::concat({"invalid type: ", describe(**value), ", expected f64"}));
  }
  return (*value)->get<double>();
}

Result<Window> arg_webview_window(const PageCall& call) {
  if (!call.window.is_alive()) return fail("the calling window is closed");
  return call.window;
}

Result<App> arg_app_handle(const PageCall& call) { return call.app; }

void reject_with(PageCall& call, const Error& error) { call.reply.reject(error.message); }

}  // namespace kelto::platform
