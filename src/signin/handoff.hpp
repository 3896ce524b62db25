// The start-up step that opens the panel already signed in: under the device lock it renews the
// shared session, stores the renewed record and trades the new access token for a one-time
// ticket that the service's hand-off page redeems.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "signin/services.hpp"

namespace kelto::signin {

// Why the step made no hand-off; the word goes to the log only.
enum class StartStatus { NoRecord, Refused, Offline, Busy, NoVault };

std::string_view start_status_word(StartStatus status);

// The hand-off address for the main window's first load, or why there is none. Stores the
// current signed-out stamp into `last_seen_signed_out` first, whatever the outcome, and writes
// exactly one "start: " log line. Never fails otherwise.
std::expected<std::string, StartStatus> start_signin_handoff(const SigninServices& services,
                                                             std::string_view start_address);

// Receives the start-up step's outcome: the hand-off address, or nothing.
using StepDone = std::function<void(std::optional<std::string>)>;

// The setup hook's sign-in stage. With shared sign-in off: only the log line "start: off", and
// false; `done` never runs. Otherwise true: `start_signin_handoff` runs on the runtime's
// blocking pool, then `done` runs on the main thread (unless the loop has ended meanwhile). The
// loop's end waits for the step, so that a record it renewed is stored and the lock released.
[[nodiscard]] bool startup_signin_step(const platform::App& app, std::string start_address,
                                       StepDone done);

}  // namespace kelto::signin
