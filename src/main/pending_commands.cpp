// Commands whose bodies have not been written yet: each rejects with a text that names it.
// A command's stub goes away when its body lands.

#include <string>
#include <string_view>

#include "main/commands.hpp"

namespace kelto::commands {
namespace {

void not_yet(platform::PageCall& call) { call.reply.reject(call.name + ": not available yet"); }

// Stands in for the self-update's slot until its commands land.
struct PendingUpdateSlot {};

}  // namespace

void register_update_slot(const platform::App& app) { app.manage(PendingUpdateSlot{}); }

void tts_stop(platform::PageCall call) { not_yet(call); }
void tts_speak(platform::PageCall call) { not_yet(call); }
void tts_available(platform::PageCall call) { not_yet(call); }

void kelto_update_begin(platform::PageCall call) { not_yet(call); }
void kelto_update_chunk(platform::PageCall call) { not_yet(call); }
void kelto_update_install(platform::PageCall call) { not_yet(call); }

void kelto_signin_state(platform::PageCall call) { not_yet(call); }
void kelto_signin_mint(platform::PageCall call) { not_yet(call); }
void kelto_signin_share(platform::PageCall call) { not_yet(call); }
void kelto_signin_forget(platform::PageCall call) { not_yet(call); }
void kelto_signin_forget_here(platform::PageCall call) { not_yet(call); }

void kelto_window_ctl(platform::PageCall call) { not_yet(call); }
void kelto_open_window(platform::PageCall call) { not_yet(call); }

}  // namespace kelto::commands
