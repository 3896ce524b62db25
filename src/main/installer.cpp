#include "main/installer.hpp"

#include <pthread.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/error.hpp"
#include "posix/process_end.hpp"
#include "text/text.hpp"

namespace kelto::update {

namespace os = platform::os;

namespace {

void* exit_timer_main(void* arg) {
  std::unique_ptr<ExitTimer> timer(static_cast<ExitTimer*>(arg));
  run_exit_timer(*timer);
  return nullptr;
}

}  // namespace

// Installers that Windows' own command interpreter starts.
constexpr std::string_view k_windows_kinds[] = {".exe", ".msi"};

os::Command installer_command(const std::filesystem::path& path) {
  std::string lower = text::ascii_lower(path.filename().native());
  std::string installer = text::utf8_decode_lossy(path.native());
  os::Command command = [&] {
    if (text::ends_with_any(lower, k_windows_kinds)) {
      // No console window to keep closed on this system (CREATE_NO_WINDOW has no counterpart).
      os::Command windows("cmd");
      windows.arg("/C").arg("start").arg("").arg(installer).arg("/S").arg("/UPDATE").arg("/R");
      return windows;
    }
    if (lower.ends_with(".appimage")) return os::Command(path.native());
    os::Command opener("xdg-open");
    opener.arg(installer);
    return opener;
  }();
  command.stdin_mode = os::Stdio::Inherit;
  command.stdout_mode = os::Stdio::Null;
  command.stderr_mode = os::Stdio::Null;
  return command;
}

void run_exit_timer(const ExitTimer& timer) {
  std::this_thread::sleep_for(timer.delay);
  if (timer.app.request_exit(0)) return;
  // The loop is gone, so nobody else will end the process.
  timer.app.cleanup_before_exit();
  posix::end_process(0);
}

void start_exit_timer(ExitTimer timer) {
  auto owned = std::make_unique<ExitTimer>(std::move(timer));
  pthread_t thread{};
  int rc = ::pthread_create(&thread, nullptr, exit_timer_main, owned.get());
  if (rc != 0) platform::fatal("cannot start the exit timer: " + os::io_error_text(rc));
  // The thread owns the timer now and frees it.
  (void)owned.release();
  ::pthread_detach(thread);
}

}  // namespace kelto::update
