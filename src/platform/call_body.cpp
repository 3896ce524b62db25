#include "platform/call_body.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/concat.hpp"

namespace kelto::platform {

static_assert(CallBodyBuffer::k_padding >= simdjson::SIMDJSON_PADDING);

namespace {

using nlohmann::json;

// Memory kept after a call is at most this, unless the next call is of a like size.
constexpr std::size_t k_kept = 1u << 20;
// A body larger than this (a self-update chunk: one long text) may hold at most
// k_max_large_body_values values; a smaller one any number, as before. Parsed values take many
// times their text's size in memory, so without this one large body of tiny values could take
// a GiB; with it, a body's memory stays a few times its size.
constexpr std::size_t k_dense_body = 4u << 20;
constexpr std::size_t k_max_large_body_values = 1u << 20;
// See to_json.
constexpr std::size_t k_parser_depth = k_max_json_depth + 1;
// Large bodies share a parser size when they differ by less than this.
constexpr std::size_t k_parser_step = 64u << 10;

constexpr std::string_view k_no_memory = "the call body is too large for the memory left";

std::unexpected<Error> too_deep() {
  return fail(detail::concat(
      {"the call body nests deeper than ", std::to_string(k_max_json_depth), " levels"}));
}

// `element`, at nesting level `level` (the document is level 1), into `out`; false when a
// container lies deeper than the bound. simdjson counts an empty container as no level, so it
// is given one level more and the exact line is drawn here. Recursive, but never deeper than
// the parser has let the document be.
bool to_json(simdjson::dom::element element, std::size_t level, json& out) {
  using Type = simdjson::dom::element_type;
  switch (element.type()) {
    case Type::OBJECT: {
      if (level > k_max_json_depth) return false;
      out = json::object();
      // Assigned in order, so that a repeated key keeps its last value, as nlohmann's own
      // parser does.
      for (simdjson::dom::key_value_pair field : simdjson::dom::object(element)) {
        if (!to_json(field.value, level + 1, out[std::string(field.key)])) return false;
      }
      return true;
    }
    case Type::ARRAY: {
      if (level > k_max_json_depth) return false;
      out = json::array();
      auto& items = out.get_ref<json::array_t&>();
      for (simdjson::dom::element item : simdjson::dom::array(element)) {
        if (!to_json(item, level + 1, items.emplace_back())) return false;
      }
      return true;
    }
    case Type::STRING:
      out = std::string(element.get_string().value_unsafe());
      return true;
    case Type::INT64: {
      // nlohmann keeps a number without a sign as unsigned.
      std::int64_t value = element.get_int64().value_unsafe();
      if (value >= 0) {
        out = static_cast<std::uint64_t>(value);
      } else {
        out = value;
      }
      return true;
    }
    case Type::UINT64:
      out = element.get_uint64().value_unsafe();
      return true;
    case Type::DOUBLE:
      out = element.get_double().value_unsafe();
      return true;
    case Type::BOOL:
      out = element.get_bool().value_unsafe();
      return true;
    case Type::NULL_VALUE:
      break;
  }
  out = nullptr;
  return true;
}

// An upper bound of the values in `text`: every value but the first follows a ',', '[' or '{'
// (counted inside strings too, which only overcounts). Stops counting past `most`.
std::size_t value_bound(std::string_view text, std::size_t most) {
  std::size_t count = 1;
  for (char separator : {',', '[', '{'}) {
    const char* at = text.data();
    const char* end = at + text.size();
    while (count <= most) {
      at = static_cast<const char*>(std::memchr(at, separator, std::size_t(end - at)));
      if (at == nullptr) break;
      ++count;
      ++at;
    }
  }
  return count;
}

// nlohmann's verdict on a body that simdjson refused: simdjson is stricter in two corners (a
// leading byte order mark, integers beyond 64 bits, which nlohmann reads as floating point), and
// the page must see the same outcome either way. Its parser is iterative; the callback keeps it
// from building anything deeper than the bound.
Result<json> parse_with_nlohmann(std::string_view body) {
  bool deep = false;
  json value = json::parse(
      body,
      [&deep](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start ||
             event == json::parse_event_t::array_start) &&
            static_cast<std::size_t>(depth) >= k_max_json_depth) {
          deep = true;
          return false;
        }
        return true;
      },
      /*allow_exceptions=*/false);
  if (deep) return too_deep();
  if (value.is_discarded()) return fail("the call body is not JSON");
  return value;
}

Result<ParsedInvokeBody> invoke_body_of(json value) {
  if (!value.is_object()) return fail("the call body is not a JSON object");
  const json* command = nullptr;
  if (auto found = value.find("cmd"); found != value.end()) command = &*found;
  if (command == nullptr || !command->is_string() ||
      command->get_ref<const std::string&>().empty()) {
    return fail("the call names no command");
  }
  ParsedInvokeBody parsed{command->get<std::string>(), json::object()};
  auto args = value.find("args");
  if (args != value.end() && !args->is_null()) {
    if (!args->is_object()) {
      return fail(
          detail::concat({"the arguments of command ", parsed.command, " are not a JSON object"}));
    }
    parsed.args = std::move(*args);
  }
  return parsed;
}

}  // namespace

// ---------------------------------------------------------------- buffer

CallBodyBuffer::~CallBodyBuffer() { std::free(data_); }

std::optional<std::span<char>> CallBodyBuffer::room(std::size_t at_least) {
  if (data_ == nullptr || capacity_ - size_ < at_least) {
    std::size_t grown = std::max(capacity_ * 2, size_ + at_least);
    void* moved = std::realloc(data_, grown + k_padding);
    if (moved == nullptr) return std::nullopt;
    data_ = static_cast<char*>(moved);
    capacity_ = grown;
  }
  return std::span<char>(data_ + size_, capacity_ - size_);
}

bool CallBodyBuffer::assign(std::string_view text) {
  clear();
  auto space = room(text.size());
  if (!space) return false;
  if (!text.empty()) std::memcpy(space->data(), text.data(), text.size());
  commit(text.size());
  return true;
}

void CallBodyBuffer::release() {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

// ---------------------------------------------------------------- parser

struct InvokeBodyParser::State {
  simdjson::dom::parser parser;
};

InvokeBodyParser::InvokeBodyParser() : state_(std::make_unique<State>()) {}
InvokeBodyParser::~InvokeBodyParser() = default;

Result<ParsedInvokeBody> InvokeBodyParser::parse(CallBodyBuffer& body) {
  simdjson::dom::parser& parser = state_->parser;
  const std::size_t size = body.size();
  if (size > k_dense_body &&
      value_bound(body.view(), k_max_large_body_values) > k_max_large_body_values) {
    return fail(detail::concat({"a call body over ", std::to_string(k_dense_body >> 20),
                                " MiB holds more than ", std::to_string(k_max_large_body_values),
                                " values"}));
  }
  if (size > parser.capacity() || parser.max_depth() != k_parser_depth) {
    std::size_t capacity = (size + k_parser_step - 1) / k_parser_step * k_parser_step;
    if (parser.allocate(std::max(capacity, k_parser_step), k_parser_depth) != simdjson::SUCCESS) {
      state_ = std::make_unique<State>();
      return fail(std::string(k_no_memory));
    }
  }
  // The padding behind the body is the buffer's own; its bytes are made definite.
  auto end = body.room(0);
  if (!end) return fail(std::string(k_no_memory));
  std::memset(end->data(), 0, CallBodyBuffer::k_padding);
  auto document = parser.parse(body.data(), size, /*realloc_if_needed=*/false);
  if (document.error() == simdjson::DEPTH_ERROR) return too_deep();
  if (document.error() != simdjson::SUCCESS) {
    auto value = parse_with_nlohmann(body.view());
    if (!value) return std::unexpected(value.error());
    return invoke_body_of(std::move(*value));
  }
  json value;
  if (!to_json(document.value_unsafe(), 1, value)) return too_deep();
  return invoke_body_of(std::move(value));
}

void InvokeBodyParser::settle(CallBodyBuffer& body) {
  const std::size_t size = body.size();
  if (body.capacity() > k_kept && size < body.capacity() / 8) body.release();
  simdjson::dom::parser& parser = state_->parser;
  if (parser.capacity() > k_kept && size < parser.capacity() / 8) {
    state_ = std::make_unique<State>();
  }
}

Result<ParsedInvokeBody> parse_invoke_body(std::string_view body) {
  CallBodyBuffer buffer;
  if (!buffer.assign(body)) return fail(std::string(k_no_memory));
  InvokeBodyParser parser;
  return parser.parse(buffer);
}

}  // namespace kelto::platform
