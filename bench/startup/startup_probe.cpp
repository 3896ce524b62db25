// Starts a program and notes, on the wall clock, when it was started and when its first
// top-level window was mapped, for the start-up benchmark (run.sh beside this file).
//
//   kelto_startup_probe --events FILE [--timeout SECONDS] -- PROGRAM [ARG...]
//
// FILE gets one line per event, times in milliseconds since the epoch (CLOCK_REALTIME, the clock
// that the page's performance.timeOrigin is on):
//   "exec <ms> <pid>"          taken right before the fork that execs PROGRAM
//   "mapped <ms> 0x<window> <class>"  the first map of a managed top-level window whose
//                              _NET_WM_PID is the program or one of its child processes, with
//                              the class of its WM_CLASS ("-" when it has none)
//   "map-timeout <ms>"         no such window within the bound
//   "exit <status>"            the program ended (128 + signal when a signal ended it)
// The program runs in a process group of its own; SIGTERM, SIGINT and SIGHUP to the probe are
// passed on to that group. The probe ends when the program does, with its status.
//
// The map is taken from X events, not by polling: the probe watches the root window's children
// before the program starts, and every new top-level window as soon as it is created.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
  std::string events_path;
  int timeout_s = 60;
  std::vector<char*> argv;  // PROGRAM [ARG...], null-terminated
};

double wall_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--events" && i + 1 < argc) {
      options.events_path = argv[++i];
    } else if (arg == "--timeout" && i + 1 < argc) {
      options.timeout_s = std::atoi(argv[++i]);
    } else {
      return std::nullopt;
    }
  }
  if (options.events_path.empty() || options.timeout_s <= 0 || i >= argc) return std::nullopt;
  options.argv.assign(argv + i, argv + argc);
  options.argv.push_back(nullptr);
  return options;
}

// Windows may vanish between an event and a query about them; such errors are expected.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces and parentheses: read after the last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  char state = 0;
  int parent = 0;
  if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) return 0;
  return parent;
}

bool in_tree(pid_t pid, pid_t root) {
  for (int depth = 0; pid > 1 && depth < 64; ++depth, pid = parent_of(pid)) {
    if (pid == root) return true;
  }
  return false;
}

class MapWatch {
 public:
  explicit MapWatch(Display* display)
      : display_(display),
        root_(DefaultRootWindow(display)),
        wm_pid_(XInternAtom(display, "_NET_WM_PID", False)) {
    XSelectInput(display_, root_, SubstructureNotifyMask);
    XSync(display_, False);
  }

  int fd() const { return ConnectionNumber(display_); }

  std::string class_of(Window window) {
    XClassHint hint{};
    if (!XGetClassHint(display_, window, &hint)) return "-";
    std::string name = hint.res_class ? hint.res_class : "-";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return name;
  }

  // Handles the queued events; the window when one of the program's was mapped.
  std::optional<Window> take_events(pid_t program) {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == CreateNotify && event.xcreatewindow.parent == root_ &&
          !event.xcreatewindow.override_redirect) {
        // The map of a managed window happens inside the window manager's frame, out of the
        // root's sight: watch the window itself. It may have been mapped before the watch
        // took hold, so look at its state once the watch is in place.
        const Window window = event.xcreatewindow.window;
        XSelectInput(display_, window, StructureNotifyMask);
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display_, window, &attributes) &&
            attributes.map_state != IsUnmapped && owned_by(window, program)) {
          return window;
        }
      } else if (event.type == MapNotify && !event.xmap.override_redirect &&
                 owned_by(event.xmap.window, program)) {
        return event.xmap.window;
      }
    }
    return std::nullopt;
  }

 private:
  bool owned_by(Window window, pid_t program) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, wm_pid_, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) != Success) {
      return false;
    }
    pid_t pid = 0;
    if (data && type == XA_CARDINAL && format == 32 && count == 1) {
      pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return pid > 0 && in_tree(pid, program);
  }

  Display* display_;
  Window root_;
  Atom wm_pid_;
};

int exit_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: %s --events FILE [--timeout SECONDS] -- PROGRAM [ARG...]\n",
                 argv[0]);
    return 2;
  }
  FILE* events = std::fopen(options->events_path.c_str(), "we");
  if (!events) {
    std::fprintf(stderr, "kelto_startup_probe: %s: %s\n", options->events_path.c_str(),
                 std::strerror(errno));
    return 2;
  }
  XSetErrorHandler(ignore_x_error);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "kelto_startup_probe: cannot open the display '%s'\n",
                 std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    return 2;
  }
  fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);
  std::optional<MapWatch> watch(std::in_place, display);

  // Signals arrive through a descriptor, so that one poll waits for X events, the program's
  // end and a stop request alike.
  sigset_t handled, previous;
  sigemptyset(&handled);
  for (int s : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled, s);
  sigprocmask(SIG_BLOCK, &handled, &previous);
  const int signals = signalfd(-1, &handled, SFD_CLOEXEC);
  if (signals < 0) {
    std::fprintf(stderr, "kelto_startup_probe: signalfd: %s\n", std::strerror(errno));
    return 2;
  }

  const double started = wall_ms();
  const pid_t program = fork();
  if (program < 0) {
    std::fprintf(stderr, "kelto_startup_probe: fork: %s\n", std::strerror(errno));
    return 2;
  }
  if (program == 0) {
    setpgid(0, 0);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    execvp(options->argv[0], options->argv.data());
    std::fprintf(stderr, "kelto_startup_probe: cannot start %s: %s\n", options->argv[0],
                 std::strerror(errno));
    _exit(127);
  }
  setpgid(program, program);  // also here, so that a stop right now reaches the group
  std::fprintf(events, "exec %.3f %d\n", started, program);
  std::fflush(events);

  const double deadline = started + options->timeout_s * 1e3;
  while (true) {
    pollfd fds[2] = {{signals, POLLIN, 0}, {watch ? watch->fd() : -1, POLLIN, 0}};
    int wait_ms = -1;
    if (watch) {
      wait_ms = static_cast<int>(deadline - wall_ms());
      if (wait_ms <= 0) {
        std::fprintf(events, "map-timeout %.3f\n", wall_ms());
        std::fflush(events);
        watch.reset();
        XCloseDisplay(display);
        continue;
      }
      // Xlib may already hold events read along with a reply; take them before sleeping.
      if (auto window = watch->take_events(program)) {
        const double mapped = wall_ms();
        std::fprintf(events, "mapped %.3f 0x%lx %s\n", mapped, *window,
                     watch->class_of(*window).c_str());
        std::fflush(events);
        watch.reset();
        XCloseDisplay(display);
        continue;
      }
    }
    if (poll(fds, watch ? 2 : 1, wait_ms) < 0 && errno != EINTR) {
      std::fprintf(stderr, "kelto_startup_probe: poll: %s\n", std::strerror(errno));
      std::abort();
    }
    if (!(fds[0].revents & POLLIN)) continue;
    signalfd_siginfo info{};
    if (read(signals, &info, sizeof info) != sizeof info) continue;
    if (info.ssi_signo == SIGCHLD) {
      int status = 0;
      if (waitpid(program, &status, WNOHANG) == program) {
        std::fprintf(events, "exit %d\n", exit_status(status));
        std::fclose(events);
        return exit_status(status);
      }
    } else {
      kill(-program, SIGTERM);
    }
  }
}
