// The sign-in layer on the in-memory platform, with a real Secret Service (one private keyring
// for the test process) and a scripted HTTPS service answering for the family's host.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <kelto/build_config.hpp>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "https_fixture.hpp"
#include "memory_store.hpp"
#include "platform/page_call.hpp"
#include "platform/testing/test_app.hpp"
#include "process_keyring.hpp"
#include "shared-signin/src/clock.hpp"
#include "shared-signin/src/lock.hpp"
#include "shared-signin/src/net/service.hpp"
#include "shared-signin/src/record.hpp"
#include "shared-signin/src/stamp.hpp"
#include "shared-signin/src/store.hpp"
#include "signin/commands.hpp"
#include "signin/services.hpp"
#include "signin/watcher.hpp"

namespace kelto::signin {

inline const std::string REFRESH_A = "refresh-AAAA-0123456789";
inline const std::string REFRESH_B = "refresh-BBBB-0123456789";
inline const std::string TICKET = "ticket-0123456789abcdef";

// Reply bodies of the ticket and client-session calls.
inline std::string ticket_reply(const std::string& ticket) {
  return R"({"ticket":")" + ticket + "\"}";
}
inline std::string session_reply(const std::string& user, const std::string& refresh) {
  return R"({"user":{"id":")" + user + R"("},"token":"access-T","refreshToken":")" + refresh +
         "\"}";
}

// Admits every call, so that the commands' own caller checks are what the tests see.
struct AdmitAll : platform::AccessPolicy {
  bool admits(std::string_view, std::string_view, std::string_view,
              const platform::CallOrigin&) const override {
    return true;
  }
};

class SigninFixture : public shared_signin::ServiceFixture {
 protected:
  void SetUp() override {
    ASSERT_NE(process_keyring(), nullptr);
    ServiceFixture::SetUp();
    last_seen_signed_out.store(0);
    env_["KELTO_SIGNIN_DIR"] = temp_.path() + "/signin";
    store_ = shared_signin::secret_service_store();
    ASSERT_TRUE(clear_record(context()).has_value());
  }

  // The services the layer runs on here: this test's environment, its store and its client.
  SigninServices services() {
    SigninServices services;
    services.env = [this](const char* name) -> std::optional<std::string> {
      const auto it = env_.find(name);
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
    services.make_context = [this](shared_signin::SigninDir dir) {
      auto ids = shared_signin::vault_ids();
      return shared_signin::SigninContext{ids.service, ids.user, std::move(dir),
                                          lock_wait_,  client_,  store_};
    };
    return services;
  }

  shared_signin::SigninDir dir() { return services().dir(); }
  shared_signin::SigninContext context() { return services().make_context(dir()); }

  void put_record(const std::string& user, const std::string& refresh) {
    ASSERT_TRUE(store_record(context(), shared_signin::record_to_json({1, user, refresh, 1})));
  }
  void put_secret(const std::string& secret) {
    ASSERT_TRUE(store_record(context(), secret).has_value());
  }
  std::optional<shared_signin::SharedRecord> record() {
    auto loaded = load_record(context());
    EXPECT_TRUE(loaded.has_value());
    return loaded ? *loaded : std::nullopt;
  }
  bool lock_file_exists() {
    return std::filesystem::exists(dir().path / shared_signin::LOCK_FILE_NAME);
  }
  std::vector<testing::RecordedRequest> requests_to(std::string_view path) const {
    std::vector<testing::RecordedRequest> found;
    for (auto& r : service_->requests()) {
      if (r.path == path) found.push_back(r);
    }
    return found;
  }

  // Scripted replies of the four service calls.
  void on_refresh(int status, std::string body) {
    service_->on(std::string(shared_signin::REFRESH_PATH),
                 testing::TestHttpsServer::json(status, std::move(body)));
  }
  void on_ticket(int status, std::string body) {
    service_->on(std::string(shared_signin::TICKET_PATH),
                 testing::TestHttpsServer::json(status, std::move(body)));
  }
  void on_session(int status, std::string body) {
    service_->on(std::string(shared_signin::CLIENT_SESSION_PATH),
                 testing::TestHttpsServer::json(status, std::move(body)));
  }

  testing::TempDir temp_;
  std::map<std::string, std::string, std::less<>> env_;
  std::shared_ptr<shared_signin::CredentialStore> store_;
  std::chrono::milliseconds lock_wait_{400};
};

// The same with a shell around it: the in-memory platform, the five commands behind a plain
// dispatcher, and the main window on the panel.
class SigninShellFixture : public SigninFixture {
 protected:
  void SetUp() override {
    SigninFixture::SetUp();
    platform::PlatformConfig config;
    config.policy = std::make_shared<AdmitAll>();
    config.invoke_handler = handler_;
    config.setup = [this](platform::App& app) -> platform::Result<void> {
      app.manage(services());
      platform::WindowConfig main;
      main.label = "main";
      main.content = *url::parse(build::BUILTIN_PANEL_URL);
      if (auto built = app.build_window(main); !built) return std::unexpected(built.error());
      return {};
    };
    app_ = std::make_unique<platform::testing::TestApp>(config);
    ASSERT_TRUE(app_->run_setup().has_value());
  }
  void TearDown() override { app_.reset(); }

  static bool dispatch(platform::PageCall call) {
    const std::string name = call.name;
    if (name == "kelto_signin_state") {
      kelto_signin_state(std::move(call));
    } else if (name == "kelto_signin_mint" || name == "kelto_signin_share" ||
               name == "kelto_signin_forget" || name == "kelto_signin_forget_here") {
      // The task commands run as tasks, as the shell's dispatcher runs them.
      platform::App app = call.app;
      app.runtime().spawn([call = std::make_shared<platform::PageCall>(std::move(call))] {
        const std::string& n = call->name;
        if (n == "kelto_signin_mint") kelto_signin_mint(std::move(*call));
        if (n == "kelto_signin_share") kelto_signin_share(std::move(*call));
        if (n == "kelto_signin_forget") kelto_signin_forget(std::move(*call));
        if (n == "kelto_signin_forget_here") kelto_signin_forget_here(std::move(*call));
      });
    } else {
      return false;
    }
    return true;
  }

  // A call from the main window's panel page (or from a frame of `origin` in it), run until it is
  // answered.
  std::shared_ptr<platform::testing::RecordedReply> call(
      const std::string& command, nlohmann::json args = nlohmann::json::object(),
      const std::string& window = "main",
      platform::CallOrigin origin = platform::testing::remote_origin(build::BUILTIN_PANEL_URL)) {
    auto reply = app_->invoke(window, std::move(origin), command, std::move(args));
    EXPECT_TRUE(app_->run_until([&] { return reply->answered(); }));
    EXPECT_TRUE(app_->run_until_idle());
    return reply;
  }

  platform::testing::TestWindow& main_window() { return *app_->window("main"); }
  // A second admitted window on the panel page that is not the main one.
  void open_window(const std::string& label) {
    platform::WindowConfig config;
    config.label = label;
    config.content = *url::parse(build::BUILTIN_PANEL_URL);
    ASSERT_TRUE(app_->app().build_window(config).has_value());
  }

  // The command layer in front of the commands: by default a plain one of this fixture.
  platform::InvokeHandler handler_ = [](platform::PageCall call) {
    return dispatch(std::move(call));
  };
  std::unique_ptr<platform::testing::TestApp> app_;
};

}  // namespace kelto::signin
