// The work of the two command-line modes, apart from writing their line and ending the process.
#pragma once

#include <string>

#include "shared-signin/src/context.hpp"

namespace kelto::signin {

// What a mode writes and how the process ends.
struct ModeOutcome {
  bool to_stderr = false;
  // The whole line, its line feed included.
  std::string line;
  int exit_code = 0;
};

// "shared sign-in: signed in" when the store holds a valid record, else "... signed out"; no
// device lock, no failure reported; always exit code 0.
ModeOutcome signin_state_mode(const shared_signin::SigninContext& context);

// Signs out everywhere: "shared sign-in: signed out (record removed|no record)" with 0, or
// "shared sign-in: sign-out failed (<word>)" on standard error with 2.
ModeOutcome signout_mode(const shared_signin::SigninContext& context);

}  // namespace kelto::signin
