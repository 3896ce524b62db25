// Commands whose bodies have not been written yet: each rejects with a text that names it.
// A command's stub goes away when its body lands.

#include <string>
#include <string_view>

#include "main/commands.hpp"
#include "main/own_page.hpp"
#include "signin/commands.hpp"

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

// The sign-in commands live in the sign-in layer; the own-page check is the shell's.
void kelto_signin_state(platform::PageCall call) {
  signin::kelto_signin_state(std::move(call), is_own_main_page);
}
void kelto_signin_mint(platform::PageCall call) {
  signin::kelto_signin_mint(std::move(call), is_own_main_page);
}
void kelto_signin_share(platform::PageCall call) {
  signin::kelto_signin_share(std::move(call), is_own_main_page);
}
void kelto_signin_forget(platform::PageCall call) { signin::kelto_signin_forget(std::move(call)); }
void kelto_signin_forget_here(platform::PageCall call) {
  signin::kelto_signin_forget_here(std::move(call), is_own_main_page);
}

void kelto_window_ctl(platform::PageCall call) { not_yet(call); }
void kelto_open_window(platform::PageCall call) { not_yet(call); }

}  // namespace kelto::commands
