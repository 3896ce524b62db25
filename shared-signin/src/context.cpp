/*
 * Assembles what sign-in work runs on; the overload without arguments resolves the directory and
 * delegates to the other.
 */
#include "shared-signin/src/context.hpp"

#include <kelto/build_config.hpp>

namespace kelto::shared_signin {

VaultIds vault_ids() {
  return VaultIds{std::string(kelto::build::REVERSED_DOMAIN) + ".desktop.signin", "shared"};
}

SigninContext make_signin_context(SigninDir dir) {
  VaultIds ids = vault_ids();
  // Initialised by position: swapping the two vault strings would still compile.
  return SigninContext{std::move(ids.service), std::move(ids.user),   std::move(dir), LOCK_WAIT,
                       signin_http_client(),   secret_service_store()};
}

SigninContext make_signin_context() { return make_signin_context(signin_dir()); }

}  // namespace kelto::shared_signin
