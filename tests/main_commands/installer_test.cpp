#include "main/installer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/testing/test_app.hpp"

namespace kelto::test {
namespace {

using platform::testing::TestApp;

TEST(InstallerCommand, ProgramAndArgumentsByKind) {
  struct Case {
    std::string path;
    std::string program;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"/t/kelto-update/Setup.exe",
       "cmd",
       {"/C", "start", "", "/t/kelto-update/Setup.exe", "/S", "/UPDATE", "/R"}},
      {"/t/kelto-update/x.MSI",
       "cmd",
       {"/C", "start", "", "/t/kelto-update/x.MSI", "/S", "/UPDATE", "/R"}},
      {"/t/kelto-update/Tool.AppImage", "/t/kelto-update/Tool.AppImage", {}},
      {"/t/kelto-update/tool.deb", "xdg-open", {"/t/kelto-update/tool.deb"}},
      {"/t/kelto-update/", "xdg-open", {"/t/kelto-update/"}},
  };
  for (const auto& c : cases) {
    auto command = update::installer_command(c.path);
    EXPECT_EQ(command.program, c.program) << c.path;
    EXPECT_EQ(command.args, c.args) << c.path;
    EXPECT_EQ(command.stdin_mode, platform::os::Stdio::Inherit);
    EXPECT_EQ(command.stdout_mode, platform::os::Stdio::Null);
    EXPECT_EQ(command.stderr_mode, platform::os::Stdio::Null);
  }
}

TEST(ExitTimer, EndsTheProcessWithZeroWhenTheLoopIsGone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::App app = [] {
          TestApp gone;
          return gone.app();
        }();
        update::run_exit_timer(update::ExitTimer{app, std::chrono::nanoseconds(0)});
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kelto::test
