// Call bodies as the real shell takes them from a page in the sandbox: a payload nested far past
// the bound is refused and the shell goes on serving, and self-update chunks as large as the
// panel may choose reach the download file whole.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "e2e.hpp"

namespace kelto::e2e {
namespace {

using nlohmann::json;

// The shell's cap on a call body, as its refusal names it.
constexpr std::size_t k_cap = 43u << 20;

class CallBodies : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = TestHost::start(host_config({KELTO_CALL_BODY_PAGES}));
    ASSERT_TRUE(started) << started.error();
    host = std::move(*started);
  }

  std::expected<Child, std::string> shell_on(std::string_view path) {
    return start_shell({https_url(names().web_host, path)}, {{"KELTO_SHARED_SIGNIN", "0"}});
  }

  std::unique_ptr<TestHost> host;
};

TEST_F(CallBodies, DeepPayloadIsRefusedAndTheShellKeepsServing) {
  auto shell = shell_on("/pages/call-body-deep.html");
  ASSERT_TRUE(shell) << shell.error();
  auto report = host->wait_report("deep", 120s);
  ASSERT_TRUE(report) << shell->stderr_text();
  const json& r = report->body;
  ASSERT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["deep"]["status"], 400);
  EXPECT_EQ(r["deep"]["answer"], "the call body nests deeper than 512 levels");
  EXPECT_EQ(r["deepest"], nullptr);
  EXPECT_EQ(r["plain"], nullptr);
  // The listener gets the deepest admitted payload whole, then the plain one, and nothing of
  // the refused one.
  EXPECT_EQ(
      r["events"],
      (json::array({{{"depth", 510}, {"inner", "end"}}, {{"depth", 0}, {"inner", "plain"}}})));
  EXPECT_TRUE(shell->running());
  EXPECT_EQ(shell->stderr_text().find("crashed"), std::string::npos) << shell->stderr_text();
}

TEST_F(CallBodies, TwelveMiBChunksReachTheDownloadWhole) {
  const std::size_t chunk = 12u << 20;
  const std::size_t size = chunk + 1000;
  auto shell = shell_on("/pages/call-body-chunk.html?size=" + std::to_string(size) +
                        "&chunk=" + std::to_string(chunk) + "&cap=" + std::to_string(k_cap));
  ASSERT_TRUE(shell) << shell.error();
  auto report = host->wait_report("chunk", 180s);
  ASSERT_TRUE(report) << shell->stderr_text();
  const json& r = report->body;
  ASSERT_FALSE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["replies"], (json::array({chunk, size})));
  // The first body is the whole 16 MiB of base64 and its JSON.
  EXPECT_GT(r["bodies"][0].get<std::size_t>(), chunk / 3 * 4);
  EXPECT_EQ(r["over"], (json{{"ok", false}, {"error", "the call body is larger than 43 MiB"}}));
  EXPECT_EQ(r["after"], size);
  // The install takes the file as the chunks made it.
  ASSERT_EQ(r["install"], r["path"]);
  EXPECT_EQ(shell->wait_exit(30s), 0) << shell->stderr_text();
  std::ifstream file(r["path"].get<std::string>(), std::ios::binary);
  ASSERT_TRUE(file) << r["path"];
  const std::string written{std::istreambuf_iterator<char>(file), {}};
  EXPECT_EQ(written.size(), size);
  EXPECT_TRUE(written == TestHost::download_bytes(size));
}

}  // namespace
}  // namespace kelto::e2e
