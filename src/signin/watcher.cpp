#include "signin/watcher.hpp"

#include <system_error>
#include <thread>

#include "platform/error.hpp"
#include "shared-signin/src/error.hpp"
#include "shared-signin/src/stamp.hpp"
#include "signin/services.hpp"
#include "url/url.hpp"

namespace kelto::signin {

namespace {

// Raises the last seen stamp to `stamp` when that is newer; true when this call raised it.
// `seen` is left at the value this call saw last (a failed exchange reloads it, so when another
// thread took the stamp the loop ends).
bool raise_seen(std::int64_t stamp, std::int64_t& seen) {
  seen = last_seen_signed_out.load();
  bool raised = false;
  while (stamp > seen && !raised) raised = last_seen_signed_out.compare_exchange_weak(seen, stamp);
  return raised;
}

}  // namespace

StampSeenByWriter::StampSeenByWriter(const shared_signin::SigninDir& dir)
    : stamp_(shared_signin::signed_out_at(dir)) {
  raised_ = raise_seen(stamp_, before_);
}

StampSeenByWriter::~StampSeenByWriter() {
  if (!raised_ || written_) return;
  // Only this writer's own value is taken back; a newer one stays.
  std::int64_t expected = stamp_;
  last_seen_signed_out.compare_exchange_strong(expected, before_);
}

bool check_signed_out_elsewhere(const platform::Window& window, std::string_view start_address) {
  const std::int64_t stamp = shared_signin::signed_out_at(services_of(window.app()).dir());
  std::int64_t seen = 0;
  const bool mine = raise_seen(stamp, seen);
  if (mine) {
    shared_signin::signin_log(
        "signed out elsewhere: clearing this app's cookies and showing the sign-in wall");
    // Handed to the event loop and not followed up; only the navigation decides the result.
    (void)window.clear_browsing_data();
    if (const auto target = url::parse(start_address)) {
      return window.navigate(*target).has_value();
    }
  }
  return window.url().has_value();
}

void on_focus_signin_recheck(const FocusRecheckHook& hook, const platform::WindowEvent& event) {
  if (event.kind != platform::WindowEvent::Kind::Focused) return;
  // Only the watcher thread ends on a failed check; the hook stays for the window's life.
  (void)check_signed_out_elsewhere(hook.window, hook.start_address);
}

void run_signin_watcher(const SigninWatcher& watcher, std::chrono::nanoseconds every) {
  do {
    std::this_thread::sleep_for(every);
  } while (check_signed_out_elsewhere(watcher.window, watcher.start_address));
}

void start_signin_watch(const platform::Window& main_window, std::string_view start_address) {
  FocusRecheckHook hook{main_window, std::string(start_address)};
  // A window that is already gone has nothing to recheck; the watcher finds that out itself.
  (void)main_window.on_event([hook = std::move(hook)](const platform::WindowEvent& event) {
    on_focus_signin_recheck(hook, event);
  });
  try {
    std::thread(run_signin_watcher, SigninWatcher{main_window, std::string(start_address)},
                WATCH_EVERY)
        .detach();
  } catch (const std::system_error& error) {
    platform::fatal(std::string("kelto-signin: cannot start the watcher thread: ") + error.what());
  }
}

}  // namespace kelto::signin
