// What the sign-in layer's work runs on: the environment it reads and how a piece of work
// assembles its sign-in context. The shell runs on the defaults (the process environment, the
// Secret Service and the family's HTTP client); tests put services of their own into the
// application's state store before the first call.
#pragma once

#include <functional>

#include "platform/app.hpp"
#include "shared-signin/src/context.hpp"
#include "shared-signin/src/dir.hpp"

namespace kelto::signin {

// Assembles the context of one piece of work on a sign-in directory.
using ContextFactory = std::function<shared_signin::SigninContext(shared_signin::SigninDir)>;

struct SigninServices {
  shared_signin::EnvLookup env = shared_signin::process_env;
  ContextFactory make_context = [](shared_signin::SigninDir dir) {
    return shared_signin::make_signin_context(std::move(dir));
  };

  // The sign-in directory as the environment names it now.
  shared_signin::SigninDir dir() const { return shared_signin::signin_dir_from(env); }
  // The switch, read afresh.
  bool enabled() const;
};

// The services of the process: the defaults.
const SigninServices& default_services();

// The services that `app`'s state store holds, or the defaults when it holds none.
const SigninServices& services_of(const platform::App& app);

}  // namespace kelto::signin
