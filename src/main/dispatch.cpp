#include "main/dispatch.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "main/commands.hpp"
#include "signin/commands.hpp"

namespace kelto {
namespace {

using enum CommandKind;

// Every own command, each written once: the permission manifest and the access policy take their
// names from here.
constexpr std::array<CommandEntry, 20> k_commands{{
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
    // Granted by the access policy for the sibling browser product; this shell has no handler.
    {"rimo_devtools", Listed, nullptr},
    {"rimo_private_window", Listed, nullptr},
    {"rimo_set_options", Listed, nullptr},
}};

static_assert(
    [] {
      for (std::size_t i = 0; i < k_commands.size(); ++i) {
        for (std::size_t j = i + 1; j < k_commands.size(); ++j) {
          if (k_commands[i].name == k_commands[j].name) return false;
        }
      }
      return true;
    }(),
    "a command name is given twice");

// The length bounds of the handled names.
constexpr auto k_lengths = [] {
  std::size_t shortest = std::string_view::npos, longest = 0;
  for (const auto& entry : k_commands) {
    if (entry.kind == Listed) continue;
    shortest = std::min(shortest, entry.name.size());
    longest = std::max(longest, entry.name.size());
  }
  return std::pair{shortest, longest};
}();
constexpr std::size_t k_shortest = k_lengths.first;
constexpr std::size_t k_longest = k_lengths.second;

}  // namespace

const CommandEntry* find_command(std::string_view name) {
  // The length rules most names out before any byte is compared.
  if (name.size() < k_shortest || name.size() > k_longest) return nullptr;
  for (const auto& entry : k_commands) {
    if (entry.kind != Listed && entry.name.size() == name.size() && entry.name == name) {
      return &entry;
    }
  }
  return nullptr;
}

const std::vector<std::string_view>& own_command_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all;
    all.reserve(k_commands.size());
    for (const auto& entry : k_commands) all.push_back(entry.name);
    std::ranges::sort(all);
    return all;
  }();
  return names;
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
