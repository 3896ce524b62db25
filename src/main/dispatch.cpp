#include "main/dispatch.hpp"

#include <array>
#include <memory>

#include "main/commands.hpp"
#include "signin/commands.hpp"

namespace kelto {
namespace {

using enum CommandKind;

constexpr std::array<CommandEntry, 17> k_commands{{
    {"tts_stop", AtOnce, commands::tts_stop},
    {"tts_speak", AtOnce, commands::tts_speak},
    {"tts_available", AtOnce, commands::tts_available},
    {"kelto_app_ready", AtOnce, commands::kelto_app_ready},
    {"kelto_gate_open", AtOnce, commands::kelto_gate_open},
    {"kelto_gate_show", AtOnce, commands::kelto_gate_open},
    {"kelto_open_app_window", AtOnce, commands::kelto_open_app_window},
    {"kelto_update_begin", AtOnce, commands::kelto_update_begin},
    {"kelto_update_chunk", AtOnce, commands::kelto_update_chunk},
    {"kelto_update_install", AtOnce, commands::kelto_update_install},
    {"kelto_signin_state", AtOnce, signin::kelto_signin_state},
    {"kelto_window_ctl", Task, commands::kelto_window_ctl},
    {"kelto_open_window", Task, commands::kelto_open_window},
    {"kelto_signin_mint", Task, signin::kelto_signin_mint},
    {"kelto_signin_share", Task, signin::kelto_signin_share},
    {"kelto_signin_forget", Task, signin::kelto_signin_forget},
    {"kelto_signin_forget_here", Task, signin::kelto_signin_forget_here},
}};

constexpr std::size_t k_shortest = 8;
constexpr std::size_t k_longest = 24;

}  // namespace

const CommandEntry* find_command(std::string_view name) {
  // The length rules most names out before any byte is compared.
  if (name.size() < k_shortest || name.size() > k_longest) return nullptr;
  for (const auto& entry : k_commands) {
    if (entry.name.size() == name.size() && entry.name == name) return &entry;
  }
  return nullptr;
}

bool dispatch_command(platform::PageCall call) {
  const CommandEntry* entry = find_command(call.name);
  if (entry == nullptr) return false;
  if (entry->kind == AtOnce) {
    entry->body(std::move(call));
    return true;
  }
  // The task owns the call; a runtime that is shut down drops it, and the platform then answers
  // the abandoned reply.
  auto owned = std::make_shared<platform::PageCall>(std::move(call));
  platform::Runtime& runtime = owned->app.runtime();
  runtime.spawn([owned, body = entry->body] { body(std::move(*owned)); });
  return true;
}

}  // namespace kelto
