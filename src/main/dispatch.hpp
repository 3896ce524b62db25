#pragma once

#include <string_view>
#include <vector>

#include "platform/page_call.hpp"

namespace kelto {

// How the dispatcher answers a command: inside its own call on the delivering (main) thread, as
// a task on the async runtime that owns the whole call, or not at all (a name that the access
// policy grants but this shell has no handler for).
enum class CommandKind { AtOnce, Task, Listed };

using CommandBody = void (*)(platform::PageCall);

struct CommandEntry {
  std::string_view name;
  CommandKind kind;
  CommandBody body;  // null for a listed name
};

// The entry of a handled own command by its exact name (byte for byte, case-sensitive), or null.
const CommandEntry* find_command(std::string_view name);

// The names of all own commands, handled or only listed, in byte order: what the application's
// permission manifest and access policy are built from.
const std::vector<std::string_view>& own_command_names();

// The shell's one invoke handler: true when the name is one of its handled commands (the reply has
// been answered, or will be by the command's task), false otherwise (the call is released
// unanswered and the platform rejects it with "Command {} not found").
bool dispatch_command(platform::PageCall call);

// The callable handed to the platform as its only invoke handler. It holds nothing.
struct CommandDispatcher {
  bool operator()(platform::PageCall call) const { return dispatch_command(std::move(call)); }
};

}  // namespace kelto
