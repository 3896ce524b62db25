/*
 * Chooses the services that sign-in work runs on: those in the application's state store, else one
 * shared default built on first use.
 */
#include "signin/services.hpp"

#include "signin/switch.hpp"

namespace kelto::signin {

bool SigninServices::enabled() const { return shared_signin_enabled(env); }

const SigninServices& default_services() {
  static const SigninServices services;
  return services;
}

const SigninServices& services_of(const platform::App& app) {
  if (const auto managed = app.state<SigninServices>()) return **managed;
  return default_services();
}

}  // namespace kelto::signin
