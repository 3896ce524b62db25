// Sign-in services for a shell whose setup starts the watcher: they hold copies of what they run
// on, never the test fixture, since the detached watcher may still wake once after the test.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "main/setup.hpp"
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

// The shell's hooks on `config`, running on `services`: they are in the application's state
// store before the prelude starts the sign-in step.
inline void use_shell_hooks(platform::PlatformConfig& config, SetupHook hook,
                            SigninServices services) {
  auto hooks = shell_hooks(std::move(hook));
  config.prelude = [services = std::move(services),
                    prelude = std::move(hooks.prelude)](platform::App& app) mutable {
    app.manage(std::move(services));
    prelude(app);
  };
  config.setup = std::move(hooks.setup);
}

}  // namespace kelto::signin
