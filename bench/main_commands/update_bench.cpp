// The self-update's decoding next to OpenSSL's base64 decoder, and a whole chunk's road through
// the in-memory platform (arguments, decoding, the file append, the progress event).

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>

#include "main/commands.hpp"
#include "main/dispatch.hpp"
#include "main/update.hpp"
#include "platform/testing/test_app.hpp"

namespace {

std::string random_bytes(std::size_t size) {
  std::mt19937_64 random(42);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

std::string encode(const std::string& raw) {
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()),
                          static_cast<int>(raw.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

const std::string& encoded_chunk(std::size_t raw_size) {
  static std::map<std::size_t, std::string> cache;
  auto& slot = cache[raw_size];
  if (slot.empty()) slot = encode(random_bytes(raw_size));
  return slot;
}

void BM_DecodeBase64Chunk(benchmark::State& state) {
  const std::string& text = encoded_chunk(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto bytes = kelto::update::decode_base64_chunk(text);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_OpenSslDecodeBlock(benchmark::State& state) {
  const std::string& text = encoded_chunk(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Allocated per call like the shell's decoder, to compare like with like.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_DecodeBase64Chunk)->Arg(3 << 10)->Arg(1 << 20);
BENCHMARK(BM_OpenSslDecodeBlock)->Arg(3 << 10)->Arg(1 << 20);

// One 1 MiB chunk per iteration through the platform's invoke pipeline into the download file.
void BM_UpdateChunkThroughThePlatform(benchmark::State& state) {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/kelto-update-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  fs::path root = pattern;
  ::setenv("TMPDIR", root.c_str(), 1);

  kelto::platform::PlatformConfig config;
  config.invoke_handler = kelto::CommandDispatcher{};
  config.setup = [](kelto::platform::App& app) -> kelto::platform::Result<void> {
    kelto::commands::register_update_slot(app);
    kelto::platform::WindowConfig main;
    main.label = "main";
    if (auto built = app.build_window(std::move(main)); !built)
      return std::unexpected(built.error());
    return {};
  };
  kelto::platform::testing::TestApp app(std::move(config));
  (void)app.run_setup();
  auto origin = kelto::platform::testing::local_origin();
  app.invoke("main", origin, "kelto_update_begin", nlohmann::json{{"filename", "bench.deb"}});
  nlohmann::json args{{"data", encoded_chunk(1 << 20)}};
  int rounds = 0;
  for (auto _ : state) {
    // Start over now and then so that the file stays small enough for the page cache.
    if (++rounds % 256 == 0) {
      state.PauseTiming();
      app.invoke("main", origin, "kelto_update_begin", nlohmann::json{{"filename", "bench.deb"}});
      state.ResumeTiming();
    }
    auto reply = app.invoke("main", origin, "kelto_update_chunk", args);
    if (!reply->value()) state.SkipWithError("chunk rejected");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) << 20);
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

BENCHMARK(BM_UpdateChunkThroughThePlatform)->Unit(benchmark::kMillisecond);

}  // namespace
