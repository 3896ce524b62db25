// Writes signed-out stamps in a process of its own.
// Usage: shared_signin_stamp_helper DIR FIRST COUNT
//   writes the stamps FIRST, FIRST + 1, ... (COUNT of them) one after the other; exits 0.
// Usage: shared_signin_stamp_helper DIR STAMP stop-at STEP
//   writes STAMP and, at STEP (opened, written, synced, renamed), prints "at STEP" and waits to be
//   killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shared-signin/src/stamp.hpp"

int main(int argc, char** argv) {
  using kelto::shared_signin::detail::StampStep;
  if (argc != 4 && argc != 5) return 2;
  const kelto::shared_signin::SigninDir dir{argv[1], false};
  const long long first = std::atoll(argv[2]);
  if (argc == 4) {
    const long long count = std::atoll(argv[3]);
    for (long long i = 0; i < count; ++i) {
      if (!kelto::shared_signin::write_stamp(dir, first + i)) return 4;
    }
    return 0;
  }
  const std::string wanted = argv[4];
  const auto name = [](StampStep step) {
    switch (step) {
      case StampStep::Opened:
        return "opened";
      case StampStep::Written:
        return "written";
      case StampStep::Synced:
        return "synced";
      case StampStep::Renamed:
        return "renamed";
    }
    return "";
  };
  kelto::shared_signin::detail::write_stamp(dir, first, [&](StampStep step) {
    if (wanted != name(step)) return;
    std::printf("at %s\n", name(step));
    std::fflush(stdout);
    for (;;) ::pause();
  });
  return 3;
}
