// A shell's update commands in a process of their own, for tests of two shells at once: the
// in-memory platform with the shell's dispatcher and update slot. Each line on standard input is
// a command name, a space and its JSON arguments; each answer is one line on standard output,
// {"value": ...} or {"error": "..."}. The process ends with the application's exit code when the
// exit timer ends it, and with 0 at the end of its input.
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "platform/testing/test_app.hpp"
#include "test_shell.hpp"

namespace {

constexpr std::string_view k_page = "https://app.kelto.example/app/insurance-risk";

}  // namespace

int main() {
  using namespace kelto;
  platform::testing::TestApp app(test::test_shell_config(k_page));
  if (!app.run_setup()) return 3;

  std::mutex mutex;
  std::deque<std::string> lines;
  bool input_ended = false;
  std::thread([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    }
    std::lock_guard lock(mutex);
    input_ended = true;
  }).detach();

  for (;;) {
    std::optional<std::string> line;
    bool ended = false;
    app.run_until(
        [&] {
          std::lock_guard lock(mutex);
          return !lines.empty() || input_ended || app.loop_ended();
        },
        std::chrono::hours(1));
    if (app.loop_ended()) return app.exit_code().value_or(4);
    {
      std::lock_guard lock(mutex);
      if (!lines.empty()) {
        line = std::move(lines.front());
        lines.pop_front();
      }
      ended = input_ended;
    }
    if (!line) {
      if (ended) return 0;
      continue;
    }
    auto space = line->find(' ');
    std::string command = line->substr(0, space);
    auto args = space == std::string::npos ? nlohmann::json::object()
                                           : nlohmann::json::parse(line->substr(space + 1));
    auto reply = app.invoke("main", platform::testing::remote_origin(k_page), command, args);
    app.run_until([&] { return reply->answered(); });
    nlohmann::json answer = reply->error() ? nlohmann::json{{"error", *reply->error()}}
                                           : nlohmann::json{{"value", *reply->value()}};
    std::cout << answer.dump() << std::endl;
  }
}
