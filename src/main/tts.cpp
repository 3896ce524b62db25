#include "main/tts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "main/commands.hpp"
#include "main/helper_wait.hpp"
#include "platform/os.hpp"
#include "platform/page_call.hpp"
#include "text/text.hpp"

namespace kelto::tts {

namespace os = platform::os;

namespace {

// Written and read only on the main thread, where all three speech commands run.
TtsBackendCache process_cache;

// Cancels what the client is speaking; its outcome does not matter.
void stop_speaking() {
  os::Command cancel{std::string(SPEECH_CLIENT)};
  cancel.arg("-C");
  cancel.time_limit = HELPER_WAIT_LIMIT;
  (void)os::process_status(cancel);
}

std::int32_t saturate_to_i32(float value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<float>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (value >= static_cast<float>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

// The nearest single-precision value; beyond its range, an infinity of the same sign.
float to_single(double value) {
  if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

}  // namespace

std::optional<std::string> find_tts_backend() {
  os::Command probe("which");
  probe.arg(std::string(SPEECH_CLIENT));
  probe.stdout_mode = os::Stdio::Null;
  probe.stderr_mode = os::Stdio::Null;
  probe.time_limit = HELPER_WAIT_LIMIT;
  auto status = os::process_status(probe);
  if (!status || !status->success()) return std::nullopt;
  return std::string(SPEECH_CLIENT);
}

bool cached_tts_available(TtsBackendCache& cache) {
  if (!cache.computed) {
    cache.value = find_tts_backend().has_value();
    cache.computed = true;
  }
  return cache.value;
}

std::int32_t speech_rate_value(float rate) {
  float r = rate;
  if (r < 0.1f) r = 0.1f;
  if (r > 2.0f) r = 2.0f;
  float v = (r - 1.0f) * 100.0f;
  std::int32_t n = saturate_to_i32(std::round(v));
  return std::clamp(n, -100, 100);
}

std::string_view primary_language(std::string_view lang) {
  return lang.substr(0, lang.find_first_of("-_"));
}

std::vector<std::string> speech_arguments(std::string_view text,
                                          const std::optional<std::string>& lang, float rate) {
  std::vector<std::string> args{"-r", std::to_string(speech_rate_value(rate))};
  if (lang) {
    args.emplace_back("-l");
    args.emplace_back(primary_language(*lang));
  }
  args.emplace_back("--");
  args.emplace_back(text);
  return args;
}

}  // namespace kelto::tts

namespace kelto::commands {

void tts_available(platform::PageCall call) {
  call.reply.resolve_json(platform::reply_json_bool(tts::cached_tts_available(tts::process_cache)));
}

void tts_stop(platform::PageCall call) {
  if (tts::find_tts_backend()) tts::stop_speaking();
  call.reply.resolve_json(platform::reply_json_null);
}

void tts_speak(platform::PageCall call) {
  auto text = platform::arg_string(call, "text");
  if (!text) return platform::reject_with(call, text.error());
  auto lang = platform::arg_opt_string(call, "lang");
  if (!lang) return platform::reject_with(call, lang.error());
  auto rate = platform::arg_opt_f64(call, "rate");
  if (!rate) return platform::reject_with(call, rate.error());

  auto backend = tts::find_tts_backend();
  if (!backend) {
    call.reply.reject("no tts backend");
    return;
  }
  std::string_view spoken = text::first_scalar_values(*text, tts::MAX_SPOKEN);
  if (text::trim_white_space(spoken).empty()) {
    call.reply.resolve_json(platform::reply_json_null);
    return;
  }
  tts::stop_speaking();
  platform::os::Command speak(*backend);
  speak.args = tts::speech_arguments(spoken, *lang, tts::to_single(rate->value_or(1.0)));
  speak.stdout_mode = platform::os::Stdio::Null;
  speak.stderr_mode = platform::os::Stdio::Null;
  if (auto started = platform::os::process_spawn(speak); !started) {
    call.reply.reject(started.error().message);
    return;
  }
  call.reply.resolve_json(platform::reply_json_null);
}

}  // namespace kelto::commands
