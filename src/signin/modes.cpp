#include "signin/modes.hpp"

#include "shared-signin/src/sign_out.hpp"
#include "shared-signin/src/store.hpp"

namespace kelto::signin {

ModeOutcome signin_state_mode(const shared_signin::SigninContext& context) {
  const auto loaded = shared_signin::load_record(context);
  const bool signed_in = loaded && loaded->has_value();
  return {false, signed_in ? "shared sign-in: signed in\n" : "shared sign-in: signed out\n", 0};
}

ModeOutcome signout_mode(const shared_signin::SigninContext& context) {
  const auto outcome = shared_signin::sign_out_everywhere(context);
  if (!outcome) {
    return {true, "shared sign-in: sign-out failed (" + outcome.error().word() + ")\n", 2};
  }
  return {false,
          *outcome ? "shared sign-in: signed out (record removed)\n"
                   : "shared sign-in: signed out (no record)\n",
          0};
}

}  // namespace kelto::signin
