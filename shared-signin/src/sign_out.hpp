// Sign-out everywhere: ends the shared session for every shell of the family on this machine.
#pragma once

#include <expected>

#include "shared-signin/src/context.hpp"
#include "shared-signin/src/error.hpp"

namespace kelto::shared_signin {

// Under the device lock: tells the service to end the session (its answer is ignored), deletes
// the shared record and writes a signed-out stamp larger than the one before. True when a record
// was removed, false when there was none; Busy when the lock was not taken, NoVault when the
// store could not be read or the record not deleted (then no stamp is written).
std::expected<bool, SigninError> sign_out_everywhere(const SigninContext& context);

}  // namespace kelto::shared_signin
