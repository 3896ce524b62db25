// The cost of judging one page call, which the platform pays before every command runs.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <kelto/build_config.hpp>
#include <string>

#include "config/access_policy.hpp"
#include "main/dispatch.hpp"

namespace {

using kelto::config::CallOrigin;

// Built on the first call and kept for the whole run, so the benchmarks share one policy. A failed
// build aborts, since no figure would mean anything without a policy.
const kelto::config::CommandAccessPolicy& policy() {
  static const auto p = [] {
    auto built = kelto::config::build_command_access_policy(kelto::own_command_names());
    if (!built) std::abort();
    return std::move(*built);
  }();
  return p;
}

kelto::url::Url address(const std::string& text) {
  auto u = kelto::url::parse(text);
  if (!u) std::abort();
  return *u;
}

// Looks the policy up before the loop, so that building it on first use stays out of the timing.
// The origin may be a temporary of the caller: it lives until this call returns.
void run(benchmark::State& state, const char* command, const char* window,
         const CallOrigin& origin) {
  const auto& p = policy();
  for (auto _ : state) {
    auto access = kelto::config::decide_call_access(p, command, window, "", origin);
    benchmark::DoNotOptimize(access);
  }
}

void BM_AdmittedFromPanel(benchmark::State& state) {
  const auto page = address(std::string("https://") + kelto::build::WEB_HOST + "/app/x?y=1");
  run(state, "kelto_window_ctl", "main", *CallOrigin::remote(page));
}

void BM_AdmittedPlatformQuery(benchmark::State& state) {
  const auto page = address(std::string("https://") + kelto::build::WEB_HOST + "/");
  run(state, "plugin:window|title", "kelto-battle-3", *CallOrigin::remote(page));
}

void BM_AdmittedLocal(benchmark::State& state) {
  run(state, "tts_speak", "main", CallOrigin::local());
}

// The same command and host as BM_AdmittedFromPanel, but another window label, so the two figures
// show what the label changes.
void BM_RefusedWindowLabel(benchmark::State& state) {
  const auto page = address(std::string("https://") + kelto::build::WEB_HOST + "/");
  run(state, "kelto_window_ctl", "kelto-game", *CallOrigin::remote(page));
}

void BM_RefusedOrigin(benchmark::State& state) {
  const auto page = address("https://elsewhere.test:8443/");
  run(state, "kelto_window_ctl", "main", *CallOrigin::remote(page));
}

// Differs from BM_AdmittedPlatformQuery in both the command and the window label; the page address
// is the same.
void BM_UnknownKey(benchmark::State& state) {
  const auto page = address(std::string("https://") + kelto::build::WEB_HOST + "/");
  run(state, "plugin:window|close", "main", *CallOrigin::remote(page));
}

BENCHMARK(BM_AdmittedFromPanel);
BENCHMARK(BM_AdmittedPlatformQuery);
BENCHMARK(BM_AdmittedLocal);
BENCHMARK(BM_RefusedWindowLabel);
BENCHMARK(BM_RefusedOrigin);
BENCHMARK(BM_UnknownKey);

}  // namespace
