// The self-update's decoding next to OpenSSL's base64 decoder, a whole chunk's road through the
// in-memory platform (arguments, decoding, the file append, the progress event), and the shell's
// whole share of a chunk call from the body bytes on: reading them from a body stream like the
// engine's, parsing, the command, the progress event to a listening page and the reply.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>

#include "main/commands.hpp"
#include "main/dispatch.hpp"
#include "main/update.hpp"
#include "platform/call_body.hpp"
#include "platform/gtk/call_body_stream.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/testing/test_app.hpp"
#include "text/base64.hpp"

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
    auto bytes = kelto::text::decode_base64_chunk(text);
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

// A temporary folder as the cache folder the download goes to, and an app with the update slot and
// a main window that listens to the progress event, as the panel does.
class UpdateBench {
 public:
  UpdateBench() {
    char pattern[] = "/tmp/kelto-update-bench-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) root_ = pattern;
    ::setenv("XDG_CACHE_HOME", root_.c_str(), 1);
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
    app_ = std::make_unique<kelto::platform::testing::TestApp>(std::move(config));
    (void)app_->run_setup();
    invoke("plugin:event|listen",
           nlohmann::json{{"event", kelto::update::UPDATE_PROGRESS_EVENT}, {"handler", 1}});
    begin();
  }
  UpdateBench(const UpdateBench&) = delete;
  UpdateBench& operator=(const UpdateBench&) = delete;
  ~UpdateBench() {
    app_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  bool ready() const { return !root_.empty(); }
  std::shared_ptr<kelto::platform::testing::RecordedReply> invoke(std::string command,
                                                                  kelto::platform::Payload args) {
    return app_->invoke("main", kelto::platform::testing::local_origin(), std::move(command),
                        std::move(args));
  }
  // Starts the download over, so that the file stays small enough for the page cache; the
  // events delivered so far are dropped.
  void begin() {
    invoke("kelto_update_begin", nlohmann::json{{"filename", "bench.deb"}});
    app_->window("main")->page_events.clear();
  }

 private:
  std::filesystem::path root_;
  std::unique_ptr<kelto::platform::testing::TestApp> app_;
};

// Reads `body` into `buffer` from a memory stream, which is what the engine's body stream reads
// from.
bool read_as_the_engine_hands_it(const std::string& body, kelto::platform::CallBodyBuffer& buffer) {
  GBytes* bytes = g_bytes_new_static(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  bool read =
      kelto::platform::gtk::read_call_body(stream, kelto::platform::gtk::k_max_call_body, buffer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  return read;
}

// One 1 MiB chunk per iteration through the platform's invoke pipeline into the download file.
void BM_UpdateChunkThroughThePlatform(benchmark::State& state) {
  UpdateBench bench;
  if (!bench.ready()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  nlohmann::json args{{"data", encoded_chunk(1 << 20)}};
  int rounds = 0;
  for (auto _ : state) {
    if (++rounds % 256 == 0) {
      state.PauseTiming();
      bench.begin();
      state.ResumeTiming();
    }
    auto reply = bench.invoke("kelto_update_chunk", args);
    if (!reply->value()) state.SkipWithError("chunk rejected");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) << 20);
}

BENCHMARK(BM_UpdateChunkThroughThePlatform)->Unit(benchmark::kMillisecond);

// The shell's own cost of one chunk of `range(0)` installer bytes, from the call body the page
// sent: the engine hands it over as a memory stream, which the command scheme reads, parses and
// passes on; the command decodes, appends, emits and answers. Per MiB of installer this is the
// figure the self-update's throughput depends on in the shell.
void BM_UpdateChunkFromTheCallBody(benchmark::State& state) {
  UpdateBench bench;
  if (!bench.ready()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string body =
      nlohmann::json{{"cmd", "kelto_update_chunk"}, {"args", {{"data", encoded_chunk(size)}}}}
          .dump();
  kelto::platform::CallBodyBuffer buffer;
  kelto::platform::InvokeBodyParser parser;
  std::size_t written = 0;
  for (auto _ : state) {
    if (written > (256u << 20)) {
      state.PauseTiming();
      bench.begin();
      written = 0;
      state.ResumeTiming();
    }
    bool read = read_as_the_engine_hands_it(body, buffer);
    auto parsed = parser.parse(buffer);
    parser.settle(buffer);
    if (!read || !parsed) {
      state.SkipWithError("the body was refused");
      break;
    }
    auto reply = bench.invoke(std::move(parsed->command), std::move(parsed->args));
    if (!reply->value()) {
      state.SkipWithError("chunk rejected");
      break;
    }
    written += size;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  // Seconds per MiB of installer.
  state.counters["s_per_MiB"] =
      benchmark::Counter(static_cast<double>(state.iterations() * size) / (1 << 20),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Reading one call body of `range(0)` bytes from a memory stream like the engine's, into the
// buffer kept from the call before: the cost should grow with the body and no faster.
void BM_ReadCallBody(benchmark::State& state) {
  const std::string body(static_cast<std::size_t>(state.range(0)), 'Q');
  kelto::platform::CallBodyBuffer buffer;
  for (auto _ : state) {
    bool read = read_as_the_engine_hands_it(body, buffer);
    if (!read) state.SkipWithError("the body was not read");
    benchmark::DoNotOptimize(buffer.view().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// The sizes of the bodies of 1, 2 and 4 MiB chunks.
BENCHMARK(BM_ReadCallBody)->Arg(1400000)->Arg(2800000)->Arg(5600000)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_UpdateChunkFromTheCallBody)
    ->Arg(64 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Arg(8 << 20)
    ->Arg(32 << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
