// Self-update with two shells at once and with a shell killed in the middle of a download: each
// shell is a real process (update_peer) running the update commands, and the installer a fake
// xdg-open that records the bytes it was given.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "gtest/gtest.h"
#include "main/update.hpp"

namespace kelto::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

class UpdateAcrossProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin());
    // The installer's stand-in: each run appends the bytes of its file and a record separator,
    // in one write.
    std::ofstream script(bin() / "xdg-open");
    script << "#!/bin/sh\nbytes=$(/bin/cat \"$1\")\nprintf '%s\\036' \"$bytes\" >> '"
           << installs().native() << "'\n";
    script.close();
    fs::permissions(bin() / "xdg-open", fs::perms::owner_all);
  }

  fs::path root() const { return fs::path(dir_.path()); }
  fs::path bin() const { return root() / "bin"; }
  fs::path installs() const { return root() / "installs"; }
  fs::path installer() const { return root() / "cache" / "kelto-update" / "tool.deb"; }

  // A new shell process, ready for commands.
  testing::Child shell() {
    auto child = testing::spawn(
        {UPDATE_PEER},
        {.env = std::vector<std::string>{"PATH=" + bin().native(),
                                         "XDG_CACHE_HOME=" + (root() / "cache").native(),
                                         "HOME=" + root().native(), "TMPDIR=" + root().native()},
         .pipe_stdin = true,
         .pipe_stdout = true,
         .stderr_path = (root() / "peer.stderr").native()});
    EXPECT_TRUE(child) << child.error();
    return std::move(*child);
  }

  // Sends one command to `peer` and gives its answer: {"value": ...} or {"error": "..."}.
  static json send(testing::Child& peer, std::string_view command,
                   const json& args = json::object()) {
    std::string line = std::string(command) + " " + args.dump() + "\n";
    EXPECT_EQ(::write(peer.stdin_fd(), line.data(), line.size()),
              static_cast<ssize_t>(line.size()));
    auto answer = peer.read_line(30s);
    EXPECT_TRUE(answer) << command;
    return answer ? json::parse(*answer) : json();
  }

  // The bytes of every installer started so far, in order.
  std::vector<std::string> installed() {
    std::vector<std::string> runs;
    std::istringstream records(read_file(installs()));
    std::string record;
    while (std::getline(records, record, '\x1e')) runs.push_back(record);
    return runs;
  }

  std::vector<std::string> wait_for_installs(std::size_t count) {
    auto until = std::chrono::steady_clock::now() + 20s;
    while (installed().size() < count && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
    return installed();
  }

  testing::TempDir dir_{"kelto-update-processes-"};
};

const json k_begin = {{"filename", "tool.deb"}, {"total", 3}};
const json k_abc = {{"data", "QUJD"}};  // "ABC"
const json k_xyz = {{"data", "WFla"}};  // "XYZ"

TEST_F(UpdateAcrossProcesses, TwoShellsOnOneNameNeverInstallEachOthersBytes) {
  auto u = shell();
  auto v = shell();
  EXPECT_EQ(send(u, "kelto_update_begin", k_begin), json({{"value", installer().native()}}));
  EXPECT_EQ(send(u, "kelto_update_chunk", k_abc), json({{"value", 3}}));
  // The second shell is told at once, and its bytes go nowhere.
  EXPECT_EQ(send(v, "kelto_update_begin", k_begin), json({{"error", update::INSTALLER_BUSY}}));
  EXPECT_EQ(send(v, "kelto_update_chunk", k_xyz), json({{"error", "no download in progress"}}));
  EXPECT_EQ(send(u, "kelto_update_install"), json({{"value", installer().native()}}));
  // Until the first shell has ended, the name stays its own.
  EXPECT_EQ(send(v, "kelto_update_begin", k_begin), json({{"error", update::INSTALLER_BUSY}}));
  EXPECT_EQ(u.wait_for(30s), 0);
  EXPECT_EQ(wait_for_installs(1), std::vector<std::string>{"ABC"});

  EXPECT_EQ(send(v, "kelto_update_begin", k_begin), json({{"value", installer().native()}}));
  EXPECT_EQ(send(v, "kelto_update_chunk", k_xyz), json({{"value", 3}}));
  EXPECT_EQ(send(v, "kelto_update_install"), json({{"value", installer().native()}}));
  EXPECT_EQ(v.wait_for(30s), 0);
  EXPECT_EQ(wait_for_installs(2), (std::vector<std::string>{"ABC", "XYZ"}));
}

TEST_F(UpdateAcrossProcesses, AShellKilledMidDownloadLeavesNothingALaterInstallRuns) {
  // An earlier update that went through.
  auto first = shell();
  send(first, "kelto_update_begin", k_begin);
  send(first, "kelto_update_chunk", k_xyz);
  EXPECT_EQ(send(first, "kelto_update_install"), json({{"value", installer().native()}}));
  EXPECT_EQ(first.wait_for(30s), 0);
  ASSERT_EQ(wait_for_installs(1), std::vector<std::string>{"XYZ"});

  // The next one is killed after part of its bytes: the installer that was started before is
  // still whole under its name.
  auto killed = shell();
  const json begin6 = {{"filename", "tool.deb"}, {"total", 6}};
  EXPECT_EQ(send(killed, "kelto_update_begin", begin6), json({{"value", installer().native()}}));
  EXPECT_EQ(send(killed, "kelto_update_chunk", k_abc), json({{"value", 3}}));
  ::kill(killed.pid(), SIGKILL);
  EXPECT_EQ(killed.wait(), 128 + SIGKILL);
  EXPECT_EQ(read_file(installer()), "XYZ");

  // A later shell takes the name over; the killed shell's bytes are not its download.
  auto later = shell();
  EXPECT_EQ(send(later, "kelto_update_begin", begin6), json({{"value", installer().native()}}));
  EXPECT_EQ(send(later, "kelto_update_install"), json({{"error", "incomplete download"}}));
  EXPECT_EQ(send(later, "kelto_update_chunk", {{"data", "MTIzNDU2"}}), json({{"value", 6}}));
  EXPECT_EQ(send(later, "kelto_update_install"), json({{"value", installer().native()}}));
  EXPECT_EQ(later.wait_for(30s), 0);
  EXPECT_EQ(wait_for_installs(2), (std::vector<std::string>{"XYZ", "123456"}));
}

}  // namespace
}  // namespace kelto::test
