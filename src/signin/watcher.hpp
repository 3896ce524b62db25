// The watch on sign-outs made elsewhere: when the signed-out stamp of the sign-in directory
// grows past what this process has accounted for, the main web view loses its browsing data and
// goes back to the start address.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/window.hpp"
#include "shared-signin/src/dir.hpp"

namespace kelto::signin {

// The newest signed-out stamp this process has accounted for (Unix milliseconds). Written by
// the start-up step, by `kelto_signin_forget_here` and by the check that acts on a new stamp.
inline std::atomic<std::int64_t> last_seen_signed_out{0};

// Held by a writer of the shared record (mint, adopt, the start-up renewal) from the moment it
// holds the device lock: the signed-out stamp read then counts as seen while it works, so that a
// sign-out made before its write does not send this shell back once the new record is in place;
// only a later sign-out, which needs the lock after this writer, does. A writer that ends without
// writing gives the stamp back (unless something newer was seen meanwhile), so that the watcher
// still acts on that sign-out.
class StampSeenByWriter {
 public:
  explicit StampSeenByWriter(const shared_signin::SigninDir& dir);
  StampSeenByWriter(const StampSeenByWriter&) = delete;
  StampSeenByWriter& operator=(const StampSeenByWriter&) = delete;
  ~StampSeenByWriter();
  // The shared record was written: the stamp stays seen.
  void written() { written_ = true; }

 private:
  std::int64_t stamp_ = 0;
  std::int64_t before_ = 0;
  bool raised_ = false;
  bool written_ = false;
};

// How long the watcher sleeps before each check.
inline constexpr std::chrono::nanoseconds WATCH_EVERY =
    std::chrono::seconds(1) + std::chrono::nanoseconds(500'000'000);

// Acts on a stamp newer than `last_seen_signed_out`: clears the window's browsing data and
// navigates it to `start_address`. The test and the store are one compare-and-swap, so of
// several checks that find the same new stamp exactly one acts. Returns whether to keep
// watching: false once the window's web view is gone or the navigation request failed.
bool check_signed_out_elsewhere(const platform::Window& window, std::string_view start_address);

// Registered on the main window: checks again whenever the window gains the focus.
struct FocusRecheckHook {
  platform::Window window;
  std::string start_address;
};
void on_focus_signin_recheck(const FocusRecheckHook& hook, const platform::WindowEvent& event);

// What the watcher thread owns.
struct SigninWatcher {
  platform::Window window;
  std::string start_address;
};

// The watcher thread's body: sleeps `every`, checks, and repeats until a check returns false.
void run_signin_watcher(const SigninWatcher& watcher, std::chrono::nanoseconds every = WATCH_EVERY);

// The setup hook's last stage when shared sign-in is on: the focus hook on `main_window` and a
// detached watcher thread, both with their own copy of `start_address`.
void start_signin_watch(const platform::Window& main_window, std::string_view start_address);

}  // namespace kelto::signin
