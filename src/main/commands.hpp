#pragma once

// The entry points of the shell's own page commands, one function per command, named after it.
// Each takes the page call over, reads its arguments first (the first one that cannot be read
// rejects the call before any effect) and answers the reply exactly once. The dispatcher runs
// the commands answered at once on the main thread; a task command's function is the task's
// body and runs on the async runtime's task pool. The sign-in commands live in the sign-in layer
// (signin/commands.hpp).

#include "platform/app.hpp"
#include "platform/page_call.hpp"

namespace kelto::commands {

// The first stage of the setup hook: a fresh, empty self-update slot in the platform's state
// store, where the update commands find it (the store keeps the first value of a type).
void register_update_slot(const platform::App& app);

// Speech (answered at once).
void tts_stop(platform::PageCall call);
void tts_speak(platform::PageCall call);
void tts_available(platform::PageCall call);

// Readiness, gate and a new instance (answered at once).
void kelto_app_ready(platform::PageCall call);
// kelto_gate_open and kelto_gate_show: one command under two names.
void kelto_gate_open(platform::PageCall call);
void kelto_open_app_window(platform::PageCall call);

// Self-update (answered at once).
void kelto_update_begin(platform::PageCall call);
void kelto_update_chunk(platform::PageCall call);
void kelto_update_install(platform::PageCall call);

// Windows (tasks).
void kelto_window_ctl(platform::PageCall call);
void kelto_open_window(platform::PageCall call);

}  // namespace kelto::commands
