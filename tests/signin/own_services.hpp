// Sign-in services for a shell whose setup starts the watcher: they hold copies of what they run
// on, never the test fixture, since the detached watcher may still wake once after the test.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shared-signin/src/context.hpp"
#include "signin/services.hpp"

namespace kelto::signin {

inline SigninServices owning_services(std::map<std::string, std::string, std::less<>> env,
                                      std::chrono::milliseconds lock_wait,
                                      shared_signin::HttpClientHandle client,
                                      std::shared_ptr<shared_signin::CredentialStore> store) {
  SigninServices own;
  own.env = [env = std::move(env)](const char* name) -> std::optional<std::string> {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  own.make_context = [lock_wait, client = std::move(client),
                      store = std::move(store)](shared_signin::SigninDir dir) {
    auto ids = shared_signin::vault_ids();
    return shared_signin::SigninContext{ids.service, ids.user, std::move(dir),
                                        lock_wait,   client,   store};
  };
  return own;
}

}  // namespace kelto::signin
