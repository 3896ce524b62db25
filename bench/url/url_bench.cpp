// Parsing the addresses the shell checks: the panel address, a relative launcher link, and
// hosts that take the slower roads (IDN through ICU, IPv6).
#include <benchmark/benchmark.h>

#include <string>

#include "text/text.hpp"
#include "url/url.hpp"

namespace {

constexpr const char* PANEL =
    "https://app.kelto.example/app/insurance-risk?standalone=1&sv=1.0.0.13";

void parse_text(benchmark::State& state, const char* text) {
  for (auto _ : state) {
    auto url = kelto::url::parse(text);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK_CAPTURE(parse_text, panel, PANEL);
BENCHMARK_CAPTURE(parse_text, idn_host,
                  "https://b\xC3\xBC"
                  "cher.kelto.example/app/x?y=1");
BENCHMARK_CAPTURE(parse_text, ipv6_host, "https://[2001:db8::1:0:0:1]:8443/app/insurance-risk");
BENCHMARK_CAPTURE(parse_text, ipv4_host, "http://192.0.2.1/");

// A host of 30000 IDN labels (about 200 KB): linear time is what keeps a huge address sent by a
// page from stalling the thread that checks it.
void parse_long_idn_host(benchmark::State& state) {
  std::string text = "https://";
  for (int i = 0; i < 30000; ++i)
    text +=
        "b\xC3\xBC"
        "cher.";
  text += "example/";
  for (auto _ : state) {
    auto url = kelto::url::parse(text);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(parse_long_idn_host)->Unit(benchmark::kMillisecond);

void parse_with_base(benchmark::State& state) {
  const auto base = kelto::url::parse(PANEL);
  for (auto _ : state) {
    auto url = kelto::url::parse("../launcher?klb=1#top", &*base);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(parse_with_base);

void parse_and_serialise(benchmark::State& state) {
  for (auto _ : state) {
    auto href = kelto::url::parse(PANEL)->href();
    benchmark::DoNotOptimize(href);
  }
}
BENCHMARK(parse_and_serialise);

void script_string_of_panel(benchmark::State& state) {
  for (auto _ : state) {
    auto literal = kelto::text::script_string(PANEL, true);
    benchmark::DoNotOptimize(literal);
  }
}
BENCHMARK(script_string_of_panel);

}  // namespace
