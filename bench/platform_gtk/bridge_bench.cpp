// Page-side figures of the command bridge on the real engine: the round trip of a trivial
// command (1000 calls one after another), a fetch of a tiny resource from the test host in the
// same page for comparison, a call whose argument is 1 MiB of text, and events from an emit
// call to the page's own listener (one at a time, and a burst of 1000). The page measures with
// performance.now() and reports to the test host; nothing here has a target to meet.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "e2e.hpp"

namespace kelto::e2e {
namespace {

TEST(BridgeBench, RoundTripFetchAndMegabyteArgument) {
  HostConfig config = host_config();
  config.pages_dir = KELTO_E2E_PLATFORM_PAGES_DIR;
  auto host = TestHost::start(config);
  ASSERT_TRUE(host) << host.error();
  auto probe = Child::start(
      {.argv = {KELTO_PLATFORM_PROBE, "--web-host", names().web_host, "--window", "main",
                https_url(names().web_host, "/pages/bridge.html?scenario=bench&key=bench")},
       .name = "probe"});
  ASSERT_TRUE(probe) << probe.error();
  auto report = (*host)->wait_report("bench", std::chrono::minutes(4));
  ASSERT_TRUE(report) << probe->stdout_text() << probe->stderr_text();
  const auto& r = report->body;
  ASSERT_TRUE(r.contains("invoke")) << r.dump();
  std::printf("trivial command round trip: median %.3f ms, mean %.3f ms over %d calls\n",
              r["invoke"]["median_ms"].get<double>(), r["invoke"]["mean_ms"].get<double>(),
              r["invoke"]["n"].get<int>());
  std::printf("tiny fetch from the test host: median %.3f ms, mean %.3f ms over %d fetches\n",
              r["fetch"]["median_ms"].get<double>(), r["fetch"]["mean_ms"].get<double>(),
              r["fetch"]["n"].get<int>());
  std::printf("1 MiB argument to native and back: median %.3f ms, mean %.3f ms over %d calls\n",
              r["megabyte"]["median_ms"].get<double>(), r["megabyte"]["mean_ms"].get<double>(),
              r["megabyte"]["n"].get<int>());
  std::printf(
      "event emitted by the page until its listener has it: median %.3f ms, mean %.3f ms "
      "over %d events\n",
      r["event"]["median_ms"].get<double>(), r["event"]["mean_ms"].get<double>(),
      r["event"]["n"].get<int>());
  std::printf("%d events emitted at once until the listener has them all: %.1f ms\n",
              r["burst"]["n"].get<int>(), r["burst"]["ms"].get<double>());
  std::ofstream(test_out_dir() / "figures.json") << r.dump(2) << "\n";
}

}  // namespace
}  // namespace kelto::e2e
