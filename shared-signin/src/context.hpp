// What one piece of sign-in work runs on.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "shared-signin/src/credential_store.hpp"
#include "shared-signin/src/dir.hpp"
#include "shared-signin/src/net/client.hpp"

namespace kelto::shared_signin {

// How long sign-in work waits for the device lock.
inline constexpr std::chrono::seconds LOCK_WAIT{3};

// The credential-store entry names shared by every shell of the family.
struct VaultIds {
  // The family's domain reversed, then ".desktop.signin".
  std::string service;
  // Always "shared".
  std::string user;
};

// The entry names, as fresh texts.
VaultIds vault_ids();

// Assembled by each user for the work at hand and released when it ends.
struct SigninContext {
  std::string vault_service;
  std::string vault_user;
  SigninDir dir;
  std::chrono::milliseconds lock_wait = LOCK_WAIT;
  HttpClientHandle http;
  std::shared_ptr<CredentialStore> store;
};

// The context of this process: `signin_dir`, `vault_ids`, the family's HTTP client, the
// Secret Service and a 3 s lock wait.
SigninContext make_signin_context();
// The same on a directory obtained from `signin_dir` earlier.
SigninContext make_signin_context(SigninDir dir);

}  // namespace kelto::shared_signin
