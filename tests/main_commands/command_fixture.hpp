#pragma once

// The page commands on the in-memory platform: a test app whose invoke handler is the shell's
// dispatcher (commands answered at once run on the test's thread, tasks on the runtime), private
// temporary and cache directories, and fake programs on PATH that record how they were started.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main/commands.hpp"
#include "main/dispatch.hpp"
#include "main/update.hpp"
#include "platform/testing/test_app.hpp"
#include "test_shell.hpp"

namespace kelto::test {

namespace fs = std::filesystem;
using platform::testing::RecordedReply;
using platform::testing::TestApp;
using platform::testing::TestWindow;

// One run of a fake program: its name and its arguments.
struct ProgramRun {
  std::string program;
  std::vector<std::string> args;
  friend bool operator==(const ProgramRun&, const ProgramRun&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const ProgramRun& run) {
  out << run.program;
  for (const auto& arg : run.args) out << " [" << arg << "]";
  return out;
}

class CommandFixture : public ::testing::Test {
 protected:
  static constexpr std::string_view k_panel_page =
      "https://app.kelto.example/app/insurance-risk?standalone=1&sv=1.0.0.13";

  void SetUp() override {
    char pattern[] = "/tmp/kelto-commands-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    temp_ = root_ / "tmp";
    cache_ = root_ / "cache";
    bin_ = root_ / "bin";
    fs::create_directories(temp_);
    fs::create_directories(bin_);
    log_ = root_ / "runs.log";
    save_env("PATH");
    save_env("TMPDIR");
    save_env("XDG_CACHE_HOME");
    save_env("HOME");
    ::setenv("PATH", bin_.c_str(), 1);
    ::setenv("TMPDIR", temp_.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", cache_.c_str(), 1);

    app_ = std::make_unique<TestApp>(test_shell_config(k_panel_page));
    ASSERT_TRUE(app_->run_setup());
  }

  void TearDown() override {
    app_.reset();
    for (const auto& [name, value] : saved_env_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A page call from `window` (the main window by default) on the panel's origin.
  std::shared_ptr<RecordedReply> call(const std::string& command,
                                      platform::Payload args = nlohmann::json::object(),
                                      std::string_view window = "main") {
    auto reply = app_->invoke(window, platform::testing::remote_origin(k_panel_page), command,
                              std::move(args));
    EXPECT_TRUE(app_->run_until([&] { return reply->answered(); }));
    return reply;
  }

  // A fake program on PATH that records its run and then exits with `exit_code`.
  void fake_program(const std::string& name, int exit_code = 0) {
    write_script(bin_ / name, name, exit_code);
  }

  // An executable at `path` that records its run under `name`.
  void write_script(const fs::path& path, const std::string& name, int exit_code = 0) {
    std::ofstream script(path);
    script << "#!/bin/sh\n"
           << "{ printf '%s' '" << name << "'; for a in \"$@\"; do printf '\\037%s' \"$a\"; done;"
           << " printf '\\036'; } >> '" << log_.native() << "'\n"
           << "exit " << exit_code << "\n";
    script.close();
    fs::permissions(path, fs::perms::owner_all);
  }

  // Every recorded run so far, in order.
  std::vector<ProgramRun> runs() const {
    std::ifstream in(log_, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    std::vector<ProgramRun> found;
    std::string record;
    std::istringstream records(content.str());
    while (std::getline(records, record, '\x1e')) {
      ProgramRun run;
      std::istringstream fields(record);
      std::string field;
      bool first = true;
      while (std::getline(fields, field, '\x1f')) {
        if (first) {
          run.program = field;
          first = false;
        } else {
          run.args.push_back(field);
        }
      }
      // getline drops a trailing empty field; an empty last argument is kept by the count.
      std::size_t separators = std::count(record.begin(), record.end(), '\x1f');
      while (run.args.size() < separators) run.args.emplace_back();
      found.push_back(std::move(run));
    }
    return found;
  }

  // Waits (generously) until `count` runs have been recorded: programs that are started without
  // being waited for record themselves a little later.
  std::vector<ProgramRun> wait_for_runs(std::size_t count) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      auto found = runs();
      if (found.size() >= count || std::chrono::steady_clock::now() > until) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  TestWindow& main_window() { return *app_->window("main"); }

  std::unique_ptr<TestApp> app_;
  fs::path root_;
  fs::path temp_;
  fs::path cache_;  // not made: the shell makes it when it needs it
  fs::path bin_;
  fs::path log_;

 private:
  void save_env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    saved_env_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }

  std::map<std::string, std::optional<std::string>> saved_env_;
};

}  // namespace kelto::test
