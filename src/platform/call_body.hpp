#pragma once

// The call body of the page-side invoke, {"cmd": text, "args": value}, from bytes to the command
// name and its JSON arguments. Bodies can be tens of MiB (self-update chunks), so the text is
// parsed with simdjson straight from the buffer it was read into.

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace kelto::platform {

// How deeply a page-sent JSON value may nest (the body's own object is the first level). Every
// copy, conversion and serialisation of a value is recursive, so this also bounds their stack.
inline constexpr std::size_t k_max_json_depth = 512;

// A byte buffer for one call body at a time, followed by the padding that the parser may read
// past the end. Kept from call to call, so that a page sending many large bodies reuses the
// same memory; it grows with realloc, which moves a large block without copying it.
class CallBodyBuffer {
 public:
  // Bytes the parser may read past the end of the body (simdjson's padding).
  static constexpr std::size_t k_padding = 64;

  CallBodyBuffer() = default;
  CallBodyBuffer(const CallBodyBuffer&) = delete;
  CallBodyBuffer& operator=(const CallBodyBuffer&) = delete;
  ~CallBodyBuffer();

  // Forgets the body; keeps the memory.
  void clear() { size_ = 0; }
  // The free space behind the body, at least `at_least` bytes (grown when needed); nothing when
  // the memory cannot be had.
  std::optional<std::span<char>> room(std::size_t at_least);
  // `count` bytes of room() now belong to the body.
  void commit(std::size_t count) { size_ += count; }
  // Replaces the body with `text`; false when the memory cannot be had.
  bool assign(std::string_view text);

  std::string_view view() const { return {data_, size_}; }
  // The body's first byte, with size() bytes and then k_padding more readable behind it.
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  // Gives the memory back.
  void release();

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // not counting the padding
};

// The command and arguments of a call body. Fails with a text fit for the page when the body is
// no JSON, nests deeper than k_max_json_depth, names no command, or its args are neither an
// object nor absent/null (null and absent become an empty object).
struct ParsedInvokeBody {
  std::string command;
  nlohmann::json args;
};

// Parses call bodies; keeps its working memory between calls, like CallBodyBuffer. One thread
// at a time.
class InvokeBodyParser {
 public:
  InvokeBodyParser();
  InvokeBodyParser(const InvokeBodyParser&) = delete;
  InvokeBodyParser& operator=(const InvokeBodyParser&) = delete;
  ~InvokeBodyParser();

  Result<ParsedInvokeBody> parse(CallBodyBuffer& body);
  // After a call: memory kept for a body far larger than `body` is given back, so that one
  // large call does not hold it for the rest of the run.
  void settle(CallBodyBuffer& body);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One body, parsed with a parser of its own.
Result<ParsedInvokeBody> parse_invoke_body(std::string_view body);

}  // namespace kelto::platform
