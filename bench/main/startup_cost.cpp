// Measures, for the shell, a bare WebKitGTK window and `chromium --app=`, each loading the same
// page from the sandbox's test host: the time from exec to the first top-level window mapped,
// to the page's first paint (its report after two animation frames reaches the host), and the
// resident memory of the program with all its processes once the page has painted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include "e2e.hpp"

namespace kelto::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// A figure stays at -1 when it could not be taken; median() leaves negative values out.
struct Round {
  double mapped_ms = -1;
  double painted_ms = -1;
  double rss_mib = -1;
};

// The resident memory of `root` and every process below it.
double tree_rss_mib(pid_t root) {
  // Both maps are filled in one pass before any summing, because /proc may list a child before its
  // parent.
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, long> rss_kib;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only the folders named by a number are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::atoi(name.c_str());
    std::ifstream status(entry.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("PPid:")) parent[pid] = std::atoi(line.c_str() + 5);
      // A process without this line, such as a kernel thread, gets no entry and adds nothing. The
      // same goes for one that ended before its status could be opened.
      if (line.starts_with("VmRSS:")) rss_kib[pid] = std::atol(line.c_str() + 6);
    }
  }
  long total = 0;
  for (const auto& [pid, kib] : rss_kib) {
    // Climbs from each process towards the root. With root 100, a process 155 whose parent is 140,
    // itself a child of 100, goes 155, 140, 100 and is counted; a chain that reaches 1 or an
    // unlisted parent is not. A helper that was reparented away from the tree is therefore missed.
    // Pages shared between processes count once for each of them.
    for (pid_t p = pid; p > 1; p = parent.contains(p) ? parent[p] : 0) {
      if (p == root) {
        total += kib;
        break;
      }
    }
  }
  return static_cast<double>(total) / 1024.0;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the program once and stops it again before returning, so rounds never overlap. The clock
// starts before the launch, so the cost of starting the process is part of both times.
Round measure(TestHost& host, Child::Options options) {
  Round round;
  const auto start = Clock::now();
  auto child = Child::start(std::move(options));
  if (!child) {
    std::fprintf(stderr, "cannot start: %s\n", child.error().c_str());
    return round;
  }
  // Waits on a thread of its own, so that the paint is timed when its report arrives and not after
  // the window polling below has ended.
  auto painted = std::async(std::launch::async, [&] {
    auto report = host.wait_report("paint", 60s);
    return report ? ms_since(start) : -1.0;
  });
  const pid_t pid = child->pid();
  // Polls every 5 ms, so the figure can be late by about that much. Only windows found under the
  // pid of the started process itself count.
  if (wait_until([&] { return !find_windows({.pid = pid}).empty(); }, 60s, 5ms)) {
    round.mapped_ms = ms_since(start);
  }
  // Blocks until the report came or its wait of 60 s ran out.
  round.painted_ms = painted.get();
  // Let the engine's helper processes settle after the first paint.
  std::this_thread::sleep_for(2s);
  // Has to come before the stop, which takes the processes out of /proc.
  round.rss_mib = tree_rss_mib(pid);
  child->stop();
  return round;
}

// Takes the values by copy, so sorting leaves the caller's order alone. With an even count the
// upper middle value is returned: 10, 20, 30, 40 gives index 2, which is 30.
double median(std::vector<double> values) {
  std::erase_if(values, [](double v) { return v < 0; });
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

TEST(StartupCost, ShellBareWebKitAndChromium) {
  auto host = TestHost::start(host_config({KELTO_E2E_SHELL_PAGES}));
  ASSERT_TRUE(host) << host.error();
  const std::string page = https_url(names().web_host, "/pages/paint.html");
  const char* rounds_text = std::getenv("KELTO_BENCH_ROUNDS");
  // Unset means 5 rounds; zero, a negative number or text that is no number gives 1.
  const int rounds = rounds_text ? std::max(1, std::atoi(rounds_text)) : 5;

  struct Program {
    std::string name;
    std::function<Child::Options(int)> options;
  };
  std::vector<Program> programs = {
      {"kelto shell",
       [&](int) {
         return Child::Options{.argv = {KELTO_SHELL_BINARY, page},
                               .env = {{"KELTO_SHARED_SIGNIN", "0"}},
                               .name = "shell"};
       }},
      {"bare WebKitGTK window",
       [&](int) {
         return Child::Options{.argv = {KELTO_WEBKIT_BARE, "--maximize", page},
                               .env = {{"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
                                       {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}},
                               .name = "bare"};
       }},
  };
  // Chromium is optional: without it the table just lacks that row. The lookup needs a shell
  // because command is a shell builtin.
  if (run_command({"sh", "-c", "command -v chromium"})->exit_code == 0) {
    programs.push_back({"chromium --app=", [&](int i) {
                          // A profile folder per round keeps a round from starting with the cache
                          // that an earlier round of this run filled.
                          const auto profile = test_out_dir() / ("chromium-" + std::to_string(i));
                          return Child::Options{
                              .argv = {"chromium", "--app=" + page, "--no-sandbox",
                                       "--no-first-run", "--no-default-browser-check",
                                       "--ignore-certificate-errors", "--start-maximized",
                                       "--user-data-dir=" + profile.string()},
                              .name = "chromium"};
                        }});
  }

  std::ostringstream table;
  table << "| program | window mapped (ms) | first paint (ms) | resident memory (MiB) |\n"
        << "|---|---|---|---|\n";
  for (const auto& program : programs) {
    std::vector<double> mapped, painted, rss;
    for (int i = 0; i < rounds; ++i) {
      const Round r = measure(**host, program.options(i));
      mapped.push_back(r.mapped_ms);
      painted.push_back(r.painted_ms);
      rss.push_back(r.rss_mib);
    }
    char line[256];
    // A column in which no round succeeded shows -1.
    std::snprintf(line, sizeof line, "| %s | %.0f | %.0f | %.0f |\n", program.name.c_str(),
                  median(mapped), median(painted), median(rss));
    table << line;
  }
  table << "\nmedians of " << rounds << " rounds; memory is the sum of VmRSS over the program's "
        << "process tree 2 s after the first paint\n";
  std::printf("%s", table.str().c_str());
  std::ofstream(test_out_dir() / "startup.md") << table.str();
}

}  // namespace
}  // namespace kelto::e2e
