// What an end-to-end test needs inside the sandbox: the sandbox's own facts, the test host's
// configuration, child processes with captured output, the window manager's view of windows,
// screenshots, and the call records of the stand-in programs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_host.hpp"

namespace kelto::e2e {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// Facts the sandbox hands its command through the environment.
struct Sandbox {
  std::filesystem::path out;      // where logs and screenshots go
  std::filesystem::path records;  // call records of spd-say, reg and xdg-open
  std::filesystem::path ca;       // the test CA, also appended to the system bundle
  std::filesystem::path cert;     // the server certificate with every host name
  std::filesystem::path key;
  std::string display;   // DISPLAY, or WAYLAND_DISPLAY in the Wayland lane
  bool wayland = false;  // a headless weston, where X tools see nothing
};
// The running sandbox; ends the process when there is none (the test main enters one).
const Sandbox& sandbox();

// The build's host names and the two the sandbox adds: a sub-domain and the bare family domain.
struct Names {
  std::string web_host;
  std::string sibling_host;
  std::string family_domain;
  std::string sub_host;
  // Every name the sandbox maps to 127.0.0.1, separated by spaces.
  std::string all() const;
};
const Names& names();

// "https://<host><path>".
std::string https_url(std::string_view host, std::string_view path);
// Every byte but ASCII letters, digits, '-', '.', '_' and '~' as %XX: for query values such as
// the `calls` of pages/invoke.html.
std::string percent_encode(std::string_view text);

// The test host's configuration for this sandbox: the pages of tests/e2e/pages, then those of
// `more_pages_dirs` (a test folder's own pages).
HostConfig host_config(std::vector<std::filesystem::path> more_pages_dirs = {});

// The folder of the running test for its screenshots and program output, made on first use.
std::filesystem::path test_out_dir();

// Polls `done` until it is true or the bound passes; true when it became true. For states that
// offer nothing to wait on (a window appearing, a property changing).
bool wait_until(const std::function<bool()>& done, Millis timeout, Millis every = 50ms);

// The processes whose parent is `pid`, with their command names (at most 15 characters).
struct ChildProcess {
  pid_t pid = 0;
  std::string name;
};
std::vector<ChildProcess> children_of(pid_t pid);

struct CommandResult {
  int exit_code = -1;  // 128 + signal when it was killed
  std::string out;
  std::string err;
};
// Runs a program to its end with stdin empty and both outputs captured; an error when it cannot
// be started or outlives the bound (it is killed then).
std::expected<CommandResult, std::string> run_command(const std::vector<std::string>& argv,
                                                      Millis timeout = 30s);

// A program started in its own process group with stdout and stderr going to files in the
// test's folder. The destructor stops the whole group.
class Child {
 public:
  struct Options {
    std::vector<std::string> argv{};                         // argv[0] is found on PATH
    std::vector<std::pair<std::string, std::string>> env{};  // set or replaced
    std::vector<std::string> unset_env{};                    // removed
    std::string name{};  // file stem of the captured output; argv[0]'s name when empty
  };
  static std::expected<Child, std::string> start(Options options);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  bool running();
  // The exit status (128 + signal when killed), or nothing when it still runs after the bound.
  std::optional<int> wait_exit(Millis timeout);
  // SIGTERM to the group, SIGKILL after `grace`; reaps. Returns the exit status.
  int stop(Millis grace = 5s);

  std::string stdout_text() const;
  std::string stderr_text() const;
  const std::filesystem::path& stdout_path() const { return stdout_path_; }
  const std::filesystem::path& stderr_path() const { return stderr_path_; }

 private:
  Child() = default;
  void release();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> status_;
  std::filesystem::path stdout_path_;
  std::filesystem::path stderr_path_;
};

// The real shell binary of this build, started with `args` (its start address first, when
// any) and `env`; its output goes to shell.stdout and shell.stderr in the test's folder.
std::expected<Child, std::string> start_shell(
    std::vector<std::string> args = {}, std::vector<std::pair<std::string, std::string>> env = {});

// Which windows to look for; empty fields match anything. `name` and `class_name` are regular
// expressions as xdotool takes them.
struct WindowQuery {
  std::string name{};
  std::string class_name{};
  std::optional<pid_t> pid{};
};
// Visible top-level client windows that match, as X window ids ("0x...").
std::vector<std::string> find_windows(const WindowQuery& query);
std::optional<std::string> wait_window(const WindowQuery& query, Millis timeout);

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
// The client area's position on the screen and its size, as xwininfo reports them.
std::optional<Geometry> window_geometry(const std::string& window);

// The window manager's view of a window (_NET_WM_STATE and _MOTIF_WM_HINTS).
struct WindowState {
  std::set<std::string> states;  // the _NET_WM_STATE atoms without the prefix: "FULLSCREEN"...
  bool decorated = true;         // false when _MOTIF_WM_HINTS asks for no decorations
  bool has(std::string_view state) const { return states.contains(std::string(state)); }
  bool maximized() const { return has("MAXIMIZED_VERT") && has("MAXIMIZED_HORZ"); }
  bool fullscreen() const { return has("FULLSCREEN"); }
};
std::optional<WindowState> window_state(const std::string& window);
std::optional<std::string> window_title(const std::string& window);
// The window that has the input focus, as the window manager says.
std::optional<std::string> active_window();

// A picture of the whole screen in the test's folder as <name>.png; its path. ImageMagick on X11,
// the compositor's own screenshooter on Wayland.
std::expected<std::filesystem::path, std::string> screenshot(std::string_view name);

// The colour of one screen pixel as ImageMagick names it ("srgb(11,18,32)"), from a screenshot
// named "probe"; the error text when there is none.
std::string screen_pixel(int x, int y);

// The calls the stand-in `tool` ("spd-say", "reg", "xdg-open") received, oldest first, each as
// its argument list.
std::vector<std::vector<std::string>> tool_calls(std::string_view tool);
// What the stand-in prints and the status it exits with from now on.
void set_tool_reply(std::string_view tool, std::string_view out, int exit_code);

}  // namespace kelto::e2e
