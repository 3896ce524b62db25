#pragma once

#include <string_view>

#include "platform/page_call.hpp"

namespace kelto {

// How the dispatcher answers a command: inside its own call on the delivering (main) thread, or
// as a task on the async runtime that owns the whole call.
enum class CommandKind { AtOnce, Task };

using CommandBody = void (*)(platform::PageCall);

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  CommandBody body;
};

// The entry of an own command by its exact name (byte for byte, case-sensitive), or null.
const CommandEntry* find_command(std::string_view name);

// The shell's one invoke handler: true when the name is one of its 17 commands (the reply has
// been answered, or will be by the command's task), false otherwise (the call is released
// unanswered and the platform rejects it with "Command {} not found").
bool dispatch_command(platform::PageCall call);

// The callable handed to the platform as its only invoke handler. It holds nothing.
struct CommandDispatcher {
  bool operator()(platform::PageCall call) const { return dispatch_command(std::move(call)); }
};

}  // namespace kelto
