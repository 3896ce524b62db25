#include "main/tts.hpp"

#include "child_process.hpp"
#include "command_fixture.hpp"

namespace kelto::test {
namespace {

using nlohmann::json;

TEST(SpeechRate, SinglePrecisionArithmetic) {
  struct Case {
    float rate;
    std::int32_t value;
  };
  const Case cases[] = {
      {1.0f, 0},   {0.5f, -50}, {1.5f, 50},  {0.0f, -90},  {-3.0f, -90},
      {0.1f, -90}, {2.0f, 100}, {2.5f, 100}, {1e30f, 100}, {1.135f, 13},
      {1.065f, 7}, {1.005f, 0}, {0.995f, 0}, {0.994f, -1}, {1.25f, 25},
  };
  for (const auto& c : cases) EXPECT_EQ(tts::speech_rate_value(c.rate), c.value) << c.rate;
  EXPECT_EQ(tts::speech_rate_value(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(tts::speech_rate_value(std::numeric_limits<float>::infinity()), 100);
}

TEST(SpeechArguments, RateLanguageAndText) {
  struct Case {
    std::optional<std::string> lang;
    float rate;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {std::nullopt, 1.0f, {"-r", "0", "--", "hi"}},
      {"", 1.0f, {"-r", "0", "-l", "", "--", "hi"}},
      {"fa-IR", 0.5f, {"-r", "-50", "-l", "fa", "--", "hi"}},
      {"en_US", 1.5f, {"-r", "50", "-l", "en", "--", "hi"}},
      {"-x", 2.5f, {"-r", "100", "-l", "", "--", "hi"}},
      {"_x", 0.0f, {"-r", "-90", "-l", "", "--", "hi"}},
      {"de", 1.0f, {"-r", "0", "-l", "de", "--", "hi"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tts::speech_arguments("hi", c.lang, c.rate), c.args) << c.lang.value_or("(none)");
  }
}

class SpeechCommands : public CommandFixture {
 protected:
  // `which` finds the client, and the client records every run.
  void install_client() {
    fake_program("which");
    fake_program("spd-say");
  }

  // A `name` that records its run and then, when its first argument is `hang_on` (or always,
  // when that is empty), waits 30 s on a child of its own before it exits with 0 and records
  // "<name>-finished". Its own and its child's process ids go to `pids()`.
  void hanging_program(const std::string& name, const std::string& hang_on = "") {
    const std::string log = "'" + log_.native() + "'";
    std::ofstream script(bin_ / name);
    script << "#!/bin/sh\n"
           << "{ printf '%s' '" << name << "'; for a in \"$@\"; do printf '\\037%s' \"$a\"; done;"
           << " printf '\\036'; } >> " << log << "\n";
    if (!hang_on.empty()) script << "[ \"$1\" = '" << hang_on << "' ] || exit 0\n";
    script << "/bin/sleep 30 &\n"
           << "echo $$ $! > '" << pids().native() << "'\n"
           << "wait\n"
           << "printf '" << name << "-finished\\036' >> " << log << "\n";
    script.close();
    fs::permissions(bin_ / name, fs::perms::owner_all);
  }
  fs::path pids() const { return root_ / "hanging.pids"; }

  // The hanging program and its child are no longer running (a child that its new parent has
  // not reaped yet counts as ended).
  void expect_hanging_program_ended() {
    std::ifstream in(pids());
    pid_t program = 0;
    pid_t child = 0;
    ASSERT_TRUE(in >> program >> child) << "the hanging program never ran";
    for (pid_t pid : {program, child}) {
      EXPECT_TRUE(kelto::testing::ended_within(pid, std::chrono::seconds(10))) << pid;
    }
  }
};

TEST_F(SpeechCommands, SpeakStopsThenSpeaksWithTheArguments) {
  install_client();
  struct Case {
    json args;
    std::vector<std::string> speaking;
  };
  const Case cases[] = {
      {{{"text", "hello"}}, {"-r", "0", "--", "hello"}},
      {{{"text", "hello"}, {"rate", nullptr}, {"lang", nullptr}}, {"-r", "0", "--", "hello"}},
      {{{"text", "سلام"}, {"lang", "fa-IR"}, {"rate", 0.5}},
       {"-r", "-50", "-l", "fa", "--", "سلام"}},
      {{{"text", "x"}, {"lang", "en_US"}, {"rate", 1.5}}, {"-r", "50", "-l", "en", "--", "x"}},
      {{{"text", "x"}, {"lang", ""}, {"rate", 0}}, {"-r", "-90", "-l", "", "--", "x"}},
      {{{"text", "x"}, {"rate", 2.5}}, {"-r", "100", "--", "x"}},
      {{{"text", "x"}, {"rate", 1.135}}, {"-r", "13", "--", "x"}},
      {{{"text", "x"}, {"rate", 1.065}}, {"-r", "7", "--", "x"}},
      {{{"text", "x"}, {"rate", 2}}, {"-r", "100", "--", "x"}},
      // Trimming only decides whether to speak; an option-like text stays text.
      {{{"text", "  hello "}}, {"-r", "0", "--", "  hello "}},
      {{{"text", "-C --help"}}, {"-r", "0", "--", "-C --help"}},
  };
  std::size_t expected_runs = 0;
  for (const auto& c : cases) {
    fs::remove(log_);
    EXPECT_EQ(call("tts_speak", c.args)->value(), json(nullptr)) << c.args.dump();
    auto found = wait_for_runs(3);
    // The probe, the waited-for stop call, then the speaking call.
    const std::vector<ProgramRun> expected{
        {"which", {"spd-say"}}, {"spd-say", {"-C"}}, {"spd-say", c.speaking}};
    EXPECT_EQ(found, expected) << c.args.dump();
    ++expected_runs;
  }
  EXPECT_EQ(expected_runs, std::size(cases));
}

TEST_F(SpeechCommands, TextIsCutToFourHundredCharacters) {
  install_client();
  struct Case {
    std::string text;
    std::string spoken;
  };
  std::string emoji;
  for (int i = 0; i < 400; ++i) emoji += "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units each
  const Case cases[] = {
      {std::string(401, 'a'), std::string(400, 'a')},
      {std::string(400, 'a'), std::string(400, 'a')},
      {emoji, emoji},
      {emoji + "b", emoji},
      {std::string(399, 'a') + "\xD8\xB3\xD9\x84", std::string(399, 'a') + "\xD8\xB3"},
  };
  for (const auto& c : cases) {
    fs::remove(log_);
    EXPECT_EQ(call("tts_speak", json{{"text", c.text}})->value(), json(nullptr));
    auto found = wait_for_runs(3);
    ASSERT_EQ(found.size(), 3u);
    ASSERT_FALSE(found[2].args.empty());
    EXPECT_EQ(found[2].args.back(), c.spoken);
  }
}

TEST_F(SpeechCommands, BlankTextStartsNothingAfterTheProbe) {
  install_client();
  // Blank once cut to 400 characters: the text after them does not count.
  for (const std::string& text :
       {std::string(""), std::string("  \n\t \u3000"), std::string(400, ' ') + "hello"}) {
    fs::remove(log_);
    EXPECT_EQ(call("tts_speak", json{{"text", text}})->value(), json(nullptr));
    EXPECT_EQ(runs(), (std::vector<ProgramRun>{{"which", {"spd-say"}}}));
  }
}

TEST_F(SpeechCommands, ArgumentErrorsComeBeforeTheProbe) {
  install_client();
  struct Case {
    json args;
    std::string error;
  };
  const Case cases[] = {
      {json::object(),
       "invalid args `text` for command `tts_speak`: command tts_speak missing required key text"},
      {{{"text", 1}},
       "invalid args `text` for command `tts_speak`: invalid type: integer `1`, expected a "
       "string"},
      {{{"text", "x"}, {"lang", true}},
       "invalid args `lang` for command `tts_speak`: invalid type: boolean `true`, expected a "
       "string"},
      {{{"text", "x"}, {"rate", "fast"}},
       "invalid args `rate` for command `tts_speak`: invalid type: string, expected f64"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("tts_speak", c.args)->error(), c.error);
  EXPECT_TRUE(runs().empty());
}

TEST_F(SpeechCommands, WithoutABackEnd) {
  // No `which` at all, then a `which` that does not find the client.
  for (bool with_which : {false, true}) {
    if (with_which) fake_program("which", 1);
    EXPECT_EQ(call("tts_speak", json{{"text", ""}})->error(), "no tts backend");
    EXPECT_EQ(call("tts_speak", json{{"text", "hello"}})->error(), "no tts backend");
    EXPECT_EQ(call("tts_stop")->value(), json(nullptr));
  }
  // Only the probes ran: no stop call without a back end.
  for (const auto& run : runs()) EXPECT_EQ(run, (ProgramRun{"which", {"spd-say"}}));
}

TEST_F(SpeechCommands, StopProbesEveryTimeAndCancels) {
  install_client();
  EXPECT_EQ(call("tts_stop")->value(), json(nullptr));
  EXPECT_EQ(call("tts_stop")->value(), json(nullptr));
  const std::vector<ProgramRun> expected{
      {"which", {"spd-say"}}, {"spd-say", {"-C"}}, {"which", {"spd-say"}}, {"spd-say", {"-C"}}};
  EXPECT_EQ(runs(), expected);
}

TEST_F(SpeechCommands, AClientThatFailsToStopOrCannotStartIsReported) {
  // `which` says yes, but there is no client: the stop call's failure is ignored, the speaking
  // call's is the system's text.
  fake_program("which");
  EXPECT_EQ(call("tts_stop")->value(), json(nullptr));
  EXPECT_EQ(call("tts_speak", json{{"text", "hello"}})->error(), "No such file or directory");
  // A client whose cancel call fails still speaks.
  fake_program("spd-say", 2);
  fs::remove(log_);
  EXPECT_EQ(call("tts_speak", json{{"text", "hi"}})->value(), json(nullptr));
  EXPECT_EQ(wait_for_runs(3).size(), 3u);
}

TEST_F(SpeechCommands, AProbeThatHangsIsEndedAndFindsNoBackEnd) {
  hanging_program("which");
  fake_program("spd-say");
  EXPECT_EQ(call("tts_speak", json{{"text", "hello"}})->error(), "no tts backend");
  expect_hanging_program_ended();
  EXPECT_EQ(call("tts_stop")->value(), json(nullptr));
  expect_hanging_program_ended();
  tts::TtsBackendCache cache;
  EXPECT_FALSE(tts::cached_tts_available(cache));
  expect_hanging_program_ended();
  // Three probes, none of which finished, and neither a stop nor a speaking call.
  const std::vector<ProgramRun> probes(3, ProgramRun{"which", {"spd-say"}});
  EXPECT_EQ(runs(), probes);
}

TEST_F(SpeechCommands, ACancelCallThatHangsIsEndedAndIgnored) {
  fake_program("which");
  hanging_program("spd-say", "-C");
  EXPECT_EQ(call("tts_stop")->value(), json(nullptr));
  expect_hanging_program_ended();
  EXPECT_EQ(call("tts_speak", json{{"text", "hello"}})->value(), json(nullptr));
  expect_hanging_program_ended();
  const std::vector<ProgramRun> expected{
      {"which", {"spd-say"}},
      {"spd-say", {"-C"}},
      {"which", {"spd-say"}},
      {"spd-say", {"-C"}},
      {"spd-say", {"-r", "0", "--", "hello"}},
  };
  EXPECT_EQ(wait_for_runs(expected.size()), expected);
}

// The one test that uses the process-wide cache of tts_available.
TEST_F(SpeechCommands, AvailabilityIsProbedOnce) {
  EXPECT_EQ(call("tts_available")->value(), json(false));
  install_client();
  EXPECT_EQ(call("tts_available")->value(), json(false));
  EXPECT_TRUE(runs().empty());  // no second probe
}

TEST_F(SpeechCommands, CacheKeepsTheFirstAnswer) {
  tts::TtsBackendCache cache;
  install_client();
  EXPECT_TRUE(tts::cached_tts_available(cache));
  fs::remove(bin_ / "which");
  EXPECT_TRUE(tts::cached_tts_available(cache));
  EXPECT_EQ(runs().size(), 1u);
}

}  // namespace
}  // namespace kelto::test
