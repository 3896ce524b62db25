#include <gtest/gtest.h>
#include <stdlib.h>

#include "child_process.hpp"
#include "shared-signin/src/store.hpp"

namespace kelto::shared_signin {
namespace {

// With no session bus at all, every store operation is a failure text, promptly.
TEST(UnreachableStoreTest, NoBusIsAStoreFailure) {
  testing::TempDir temp;
  const std::string address = "unix:path=" + temp.path() + "/no-bus";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  ::unsetenv("DISPLAY");
  SigninContext context{vault_ids().service, vault_ids().user, {},
                        LOCK_WAIT,           nullptr,          secret_service_store()};
  const auto started = std::chrono::steady_clock::now();
  const auto loaded = load_record(context);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_FALSE(loaded.error().empty());
  EXPECT_FALSE(store_record(context, R"({"v":1})").has_value());
  EXPECT_FALSE(clear_record(context).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

}  // namespace
}  // namespace kelto::shared_signin
