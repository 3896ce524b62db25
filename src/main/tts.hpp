#pragma once

// Text-to-speech through the speech-dispatcher command-line client, found by name on PATH.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelto::tts {

inline constexpr std::string_view SPEECH_CLIENT = "spd-say";
// The most characters (Unicode scalar values) of one request that are spoken.
inline constexpr std::size_t MAX_SPOKEN = 400;

// "spd-say" when `which spd-say` runs and succeeds within the helper wait limit, else nothing.
std::optional<std::string> find_tts_backend();

// The answer of tts_available: probed on the first call only, then kept for the process.
struct TtsBackendCache {
  bool computed = false;
  bool value = false;
};

// Probes once into `cache` and answers from it afterwards.
bool cached_tts_available(TtsBackendCache& cache);

// The client's rate, -100 to 100, from the page's rate (1.0 is normal speed), computed in single
// precision: clamp to 0.1..2.0, (r - 1) * 100, rounded half away from zero.
std::int32_t speech_rate_value(float rate);

// The language's primary part: the text before its first '-' or '_'.
std::string_view primary_language(std::string_view lang);

// The speaking call's arguments: "-r" and the rate; "-l" and the primary language when `lang`
// is given; then "--" and the text, so that a text starting with '-' is never an option.
std::vector<std::string> speech_arguments(std::string_view text,
                                          const std::optional<std::string>& lang, float rate);

}  // namespace kelto::tts
