// The test host as a program, for the demo: serves until SIGINT or SIGTERM and prints each
// report that a page posts.
//
//   kelto-e2e-host [--pages DIR]... [--port N] [--ready-file PATH]
//
// --pages adds a folder of pages searched after tests/e2e/pages.
//
// The certificate comes from KELTO_E2E_CERT and KELTO_E2E_KEY (set by the sandbox).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "kelto/build_config.hpp"
#include "test_host.hpp"

namespace {

std::string env_or(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  kelto::e2e::HostConfig config{
      .cert_path = env_or("KELTO_E2E_CERT", ""),
      .key_path = env_or("KELTO_E2E_KEY", ""),
      .pages_dir = KELTO_E2E_PAGES_DIR,
      .web_host = kelto::build::WEB_HOST,
      .sibling_host = kelto::build::SIBLING_PRODUCT_HOST,
      .family_domain = kelto::build::FAMILY_DOMAIN,
  };
  std::string ready_file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--pages" && i + 1 < argc) {
      config.more_pages_dirs.emplace_back(argv[++i]);
    } else if (arg == "--port" && i + 1 < argc) {
      config.port = std::atoi(argv[++i]);
    } else if (arg == "--ready-file" && i + 1 < argc) {
      ready_file = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--pages DIR] [--port N] [--ready-file PATH]\n", argv[0]);
      return 2;
    }
  }
  if (config.cert_path.empty() || config.key_path.empty()) {
    std::fprintf(stderr, "kelto-e2e-host: KELTO_E2E_CERT and KELTO_E2E_KEY must be set\n");
    return 2;
  }

  // Signals are taken by sigwait below, not by handlers, so every thread blocks them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto host = kelto::e2e::TestHost::start(config);
  if (!host) {
    std::fprintf(stderr, "kelto-e2e-host: %s\n", host.error().c_str());
    return 1;
  }
  std::printf("kelto-e2e-host: serving %s on %s:%d\n", config.web_host.c_str(),
              config.address.c_str(), config.port);
  std::fflush(stdout);
  if (!ready_file.empty()) std::ofstream(ready_file) << "ready\n";

  std::thread printer([&host] {
    while (true) {
      auto report = (*host)->wait_report("panel", std::chrono::milliseconds(500));
      if (!(*host)->running()) return;
      if (report) {
        std::printf(
            "kelto-e2e-host: panel report from %s: %s\n", report->origin.c_str(),
            report->body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        std::fflush(stdout);
      }
    }
  });
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  (*host)->stop();
  printer.join();
  return 0;
}
