#include "e2e.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "kelto/build_config.hpp"

extern char** environ;

namespace kelto::e2e {
namespace {

// For states in which no test can go on, such as a missing sandbox. Failures a test may want to
// report itself come back as std::expected or std::optional instead.
[[noreturn]] void fail_hard(const std::string& what) {
  std::fprintf(stderr, "e2e: %s\n", what.c_str());
  std::abort();
}

// An unset variable and an empty one both give "", since building a std::string from a null
// pointer is not allowed.
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A file that cannot be opened reads as "", the same as an empty one. Binary mode keeps the bytes
// as the program wrote them.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return std::move(text).str();
}

// Turns a waitpid status into one number the way shells do: exit(3) gives 3, and death by SIGKILL
// (signal 9) gives 128 + 9 = 137.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Returns -1 with errno set on failure. The descriptor becomes readable when the process ends,
// which is what lets poll wait for it with a timeout.
int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// The environment of this process with `set` applied and `unset` removed, as "K=V" texts.
std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& set,
    const std::vector<std::string>& unset) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    // Splits at the first '=', so "A=b=c" is the name "A" with the value "b=c".
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    vars[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
  }
  // Removal comes before setting, so a name that is in both lists ends up set. For a name given
  // twice in `set`, the later value wins.
  for (const auto& name : unset) vars.erase(name);
  for (const auto& [name, value] : set) vars[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// The pointers lead into `texts`, which must therefore outlive the result and stay unchanged while
// it is in use. The closing null is the end mark that argv and envp arrays need.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Starts argv[0] (searched on PATH) in a process group of its own, stdin from /dev/null, stdout
// and stderr to the given descriptors, no signal blocked or ignored; 0 or the errno of the
// failure.
int spawn_in_own_group(pid_t& pid, std::vector<std::string> argv, std::vector<std::string> env,
                       int out_fd, int err_fd) {
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) return errno;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 do not inherit close-on-exec, so 0, 1 and 2 stay open in the program
  // while null_fd itself closes at the exec.
  posix_spawn_file_actions_adddup2(&actions, null_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 means a new group whose id is the child's own pid. The kill(-pid, ...) calls in
  // run_command and Child depend on this.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // As a background job the sandbox's command ignores SIGINT and SIGQUIT; a program started
  // from a terminal has them at their defaults, and so do these.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, number);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  auto c_args = c_strings(argv);
  auto c_env = c_strings(env);
  // posix_spawnp returns the error number instead of setting errno, so rc can be handed straight
  // to the caller after the cleanup calls.
  const int rc = posix_spawnp(&pid, c_args[0], &actions, &attr, c_args.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(null_fd);
  return rc;
}

// Makes a test or picture name usable as a single path component. Parameterized gtest names hold
// slashes: "All/Shell.Opens/0" becomes "All_Shell.Opens_0" rather than nested folders. The cast is
// needed because isalnum is undefined for negative char values.
std::string sanitized(std::string_view text) {
  std::string out;
  for (char c : text)
    out +=
        (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
  return out;
}

// One xprop property line's value after " = ", or nothing when the property is absent.
std::optional<std::string> xprop_value(const std::string& window, const char* property) {
  auto result = run_command({"xprop", "-id", window, property}, 10s);
  if (!result || result->exit_code != 0) return std::nullopt;
  const auto eq = result->out.find(" = ");
  if (eq == std::string::npos) return std::nullopt;
  // Skips the three characters of " = ", so only the value is left; the loop below then drops the
  // line's end.
  std::string value = result->out.substr(eq + 3);
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return value;
}

}  // namespace

// The environment is read on the first call only; later changes to these variables have no effect.
// A display kind other than "weston" counts as X11.
const Sandbox& sandbox() {
  static const Sandbox value = [] {
    if (env_text("KELTO_E2E_SANDBOX") != "1") fail_hard("not running inside the sandbox");
    const bool wayland = env_text("KELTO_E2E_DISPLAY_KIND") == "weston";
    return Sandbox{env_text("KELTO_E2E_OUT"),
                   env_text("KELTO_E2E_RECORDS"),
                   env_text("KELTO_E2E_CA"),
                   env_text("KELTO_E2E_CERT"),
                   env_text("KELTO_E2E_KEY"),
                   env_text(wayland ? "WAYLAND_DISPLAY" : "DISPLAY"),
                   wayland};
  }();
  // The same object is returned for the whole life of the process, so callers may keep references
  // to it.
  return value;
}

std::string Names::all() const {
  return web_host + " " + sibling_host + " " + sub_host + " " + family_domain;
}

const Names& names() {
  static const Names value{kelto::build::WEB_HOST, kelto::build::SIBLING_PRODUCT_HOST,
                           kelto::build::FAMILY_DOMAIN,
                           std::string("sub.") + kelto::build::FAMILY_DOMAIN};
  return value;
}

// Puts nothing between host and path, so a non-empty path has to bring its own leading slash.
std::string https_url(std::string_view host, std::string_view path) {
  return "https://" + std::string(host) + std::string(path);
}

// Works byte by byte, so a space becomes "%20" and a two-byte UTF-8 letter such as C3 A9 becomes
// "%C3%A9". An existing '%' is encoded too, so encoding a text twice changes it again.
std::string percent_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      // Room for '%', two hex digits and the closing zero. The loop variable is unsigned, so a
      // byte above 127 cannot widen to a negative number and print more digits.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

HostConfig host_config(std::vector<std::filesystem::path> more_pages_dirs) {
  const auto& box = sandbox();
  return HostConfig{.cert_path = box.cert,
                    .key_path = box.key,
                    .pages_dir = KELTO_E2E_PAGES_DIR,
                    .more_pages_dirs = std::move(more_pages_dirs),
                    .web_host = names().web_host,
                    .sibling_host = names().sibling_host,
                    .family_domain = names().family_domain};
}

std::filesystem::path test_out_dir() {
  std::string name = "outside-a-test";
  // gtest has no current test outside a test body and its fixtures, for example in global setup;
  // output made then goes to the shared "outside-a-test" folder.
  if (const auto* info = testing::UnitTest::GetInstance()->current_test_info()) {
    name = sanitized(std::string(info->test_suite_name()) + "." + info->name());
  }
  auto dir = sandbox().out / name;
  std::filesystem::create_directories(dir);
  return dir;
}

// Checks before looking at the clock, so a zero timeout still gets one check, and a last check
// follows the sleep that crosses the deadline. The call can therefore outlast `timeout` by one
// `every` plus the time `done` itself takes.
bool wait_until(const std::function<bool()>& done, Millis timeout, Millis every) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(every);
  }
}

// Scans /proc once, so the answer is a snapshot and holds direct children only, not grandchildren.
std::vector<ChildProcess> children_of(pid_t pid) {
  std::vector<ChildProcess> children;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process may end between the folder listing and this read; it is then skipped like any
    // other unreadable entry.
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: the command name may hold spaces, so count from the last ")".
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    // For "42 (a b) S 7 ..." the rest is " S 7 ...", which gives state "S" and parent 7; the name
    // kept below is "a b".
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    if (rest >> state >> parent && parent == pid) {
      children.push_back({std::stoi(name), line.substr(open + 1, close - open - 1)});
    }
  }
  return children;
}

// `argv` must hold at least the program's name. A program that ran and failed is still a result
// with its exit code; the error case is only for one that could not start or had to be killed.
std::expected<CommandResult, std::string> run_command(const std::vector<std::string>& argv,
                                                      Millis timeout) {
  // Output goes to unlinked temp files: no pipes to drain, no deadlock on large output.
  const auto dir = std::filesystem::temp_directory_path();
  auto make_file = [&dir] {
    std::string path = (dir / "kelto-e2e-cmd.XXXXXX").string();
    const int fd = mkstemp(path.data());
    // Unlinking at once leaves the file reachable through the descriptor alone, so its space is
    // freed when the last descriptor closes, however this function ends.
    if (fd >= 0) unlink(path.c_str());
    return fd;
  };
  const int out_fd = make_file();
  const int err_fd = make_file();
  if (out_fd < 0 || err_fd < 0) fail_hard("cannot make capture files");
  pid_t pid = -1;
  const int rc = spawn_in_own_group(pid, argv, child_environment({}, {}), out_fd, err_fd);

  auto read_back = [](int fd) {
    std::string text;
    // The child wrote through a copy of this descriptor that shares its file position, which now
    // stands at the end of the output. Without the rewind nothing would be read.
    lseek(fd, 0, SEEK_SET);
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return text;
  };
  if (rc != 0) {
    close(out_fd);
    close(err_fd);
    return std::unexpected("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  const int pidfd = open_pidfd(pid);
  pollfd ready{pidfd, POLLIN, 0};
  const bool ended = pidfd >= 0 && poll(&ready, 1, static_cast<int>(timeout.count())) == 1;
  // Kills before the wait below, which has no time bound of its own. The child is not reaped yet,
  // so its pid cannot have passed to another process.
  if (!ended) kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (pidfd >= 0) close(pidfd);
  // Built even after a timeout, because read_back is also what closes the two capture files.
  CommandResult result{decode_status(status), read_back(out_fd), read_back(err_fd)};
  if (!ended) return std::unexpected(argv[0] + " did not end within the bound");
  return result;
}

// Output files are truncated on opening, so two children with the same name in one test share
// paths and the later start wipes the earlier output. Give them different names to keep both.
std::expected<Child, std::string> Child::start(Options options) {
  if (options.argv.empty()) return std::unexpected("no program given");
  std::string name = options.name;
  if (name.empty()) name = std::filesystem::path(options.argv[0]).filename().string();
  const auto dir = test_out_dir();
  Child child;
  child.stdout_path_ = dir / (name + ".stdout");
  child.stderr_path_ = dir / (name + ".stderr");
  const int out_fd =
      open(child.stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err_fd =
      open(child.stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out_fd < 0 || err_fd < 0) {
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
    return std::unexpected("cannot open output files in " + dir.string());
  }
  const int rc = spawn_in_own_group(
      child.pid_, options.argv, child_environment(options.env, options.unset_env), out_fd, err_fd);
  // The child holds its own copies by now; the parent reads the output later by path, through
  // stdout_text() and stderr_text().
  close(out_fd);
  close(err_fd);
  if (rc != 0) {
    // After a failed spawn the pid's value is unspecified. Resetting it keeps the destructor from
    // signalling an unrelated process group.
    child.pid_ = -1;
    return std::unexpected("cannot start " + options.argv[0] + ": " + std::strerror(rc));
  }
  child.pidfd_ = open_pidfd(child.pid_);
  if (child.pidfd_ < 0) fail_hard("pidfd_open failed: " + std::string(std::strerror(errno)));
  return child;
}

// Delegating to the assignment works because the default member values (-1) make its release()
// call do nothing on the new object.
Child::Child(Child&& other) noexcept { *this = std::move(other); }

// Stops the process group held so far before taking over the other one. The source is left with
// pid -1, so its destructor neither signals the moved process nor closes its pidfd.
Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    stdout_path_ = std::move(other.stdout_path_);
    stderr_path_ = std::move(other.stderr_path_);
  }
  return *this;
}

Child::~Child() { release(); }

// stop() has to come before the close, since it waits on the pidfd through wait_exit.
void Child::release() {
  if (pid_ > 0) stop();
  if (pidfd_ >= 0) close(pidfd_);
  pid_ = -1;
  pidfd_ = -1;
}

// Not a pure query: when the program has ended, this reaps it, stores its status and kills what is
// left of its group.
bool Child::running() { return pid_ > 0 && !wait_exit(0ms).has_value(); }

std::optional<int> Child::wait_exit(Millis timeout) {
  // waitpid can report a child's end only once, so the stored status answers each later call.
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  pollfd ready{pidfd_, POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
  int status = 0;
  if (waitpid(pid_, &status, 0) != pid_) return std::nullopt;
  status_ = decode_status(status);
  // What the program left behind in its group (helper processes) goes with it.
  kill(-pid_, SIGKILL);
  return status_;
}

// Once the status is known no signal is sent. Otherwise the wait lasts up to `grace`, then up to
// 60 seconds more after SIGKILL. The result is -1 when there is no process, as after a move, or
// when even that wait brings no status.
int Child::stop(Millis grace) {
  if (!status_ && pid_ > 0) {
    kill(-pid_, SIGTERM);
    if (!wait_exit(grace)) {
      kill(-pid_, SIGKILL);
      wait_exit(60s);
    }
  }
  return status_.value_or(-1);
}

std::string Child::stdout_text() const { return read_text(stdout_path_); }
std::string Child::stderr_text() const { return read_text(stderr_path_); }

// The fixed name means that a second shell started in the same test overwrites the first one's
// output files.
std::expected<Child, std::string> start_shell(
    std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env) {
  args.insert(args.begin(), KELTO_SHELL_BINARY);
  return Child::start({.argv = std::move(args), .env = std::move(env), .name = "shell"});
}

namespace {

// xdotool takes one pattern, matched against the fields its flags name, so a query by name and
// by class is two searches whose answers are intersected.
std::vector<std::string> search_windows(const char* field, const std::string& pattern,
                                        std::optional<pid_t> pid) {
  // Without --all, xdotool takes a window that meets any one condition.
  std::vector<std::string> argv{"xdotool", "search", "--all", "--onlyvisible"};
  if (pid) argv.insert(argv.end(), {"--pid", std::to_string(*pid)});
  argv.insert(argv.end(), {field, pattern});
  std::vector<std::string> out;
  auto result = run_command(argv, 10s);
  // The exit code is not looked at: a search that prints no ids simply gives an empty list.
  if (!result) return out;
  std::istringstream lines(result->out);
  std::string id;
  while (lines >> id) {
    char hex[32];
    // xdotool prints ids in decimal; 4194307 becomes "0x400003". active_window() uses the same
    // form, so the ids can be compared as text.
    std::snprintf(hex, sizeof hex, "0x%lx", std::strtoul(id.c_str(), nullptr, 10));
    out.emplace_back(hex);
  }
  return out;
}

}  // namespace

std::vector<std::string> find_windows(const WindowQuery& query) {
  if (query.class_name.empty()) {
    // The pattern "." matches a name of one character or more, so a query without name and class
    // leaves out windows whose name is empty.
    return search_windows("--name", query.name.empty() ? "." : query.name, query.pid);
  }
  auto out = search_windows("--class", query.class_name, query.pid);
  if (!query.name.empty()) {
    const auto named = search_windows("--name", query.name, query.pid);
    std::erase_if(
        out, [&](const std::string& id) { return std::ranges::find(named, id) == named.end(); });
  }
  return out;
}

// Returns the first match of the first search that finds one. Each check runs xdotool with a bound
// of its own, so a slow search can stretch the wait past `timeout`.
std::optional<std::string> wait_window(const WindowQuery& query, Millis timeout) {
  std::optional<std::string> found;
  wait_until(
      [&] {
        auto windows = find_windows(query);
        if (!windows.empty()) found = windows.front();
        return found.has_value();
      },
      timeout, 100ms);
  return found;
}

std::optional<Geometry> window_geometry(const std::string& window) {
  auto result = run_command({"xwininfo", "-id", window}, 10s);
  if (!result || result->exit_code != 0) return std::nullopt;
  auto field = [&](const std::string& label) -> std::optional<int> {
    // Case matters here: "Width" must not match the "Border width" line. The optional minus sign
    // covers windows placed partly off the screen.
    const std::regex pattern(label + R"(:\s+(-?\d+))");
    std::smatch match;
    if (!std::regex_search(result->out, match, pattern)) return std::nullopt;
    return std::stoi(match[1].str());
  };
  auto x = field("Absolute upper-left X");
  auto y = field("Absolute upper-left Y");
  auto width = field("Width");
  auto height = field("Height");
  if (!x || !y || !width || !height) return std::nullopt;
  return Geometry{*x, *y, *width, *height};
}

std::optional<WindowState> window_state(const std::string& window) {
  // A window that no longer exists makes xprop fail; an absent property is just empty.
  auto probe = run_command({"xprop", "-id", window, "WM_CLASS"}, 10s);
  if (!probe || probe->exit_code != 0) return std::nullopt;
  WindowState state;
  if (auto atoms = xprop_value(window, "_NET_WM_STATE")) {
    std::istringstream list(*atoms);
    std::string atom;
    while (std::getline(list, atom, ',')) {
      // xprop separates atoms with ", ", so each one after the first starts with a space that
      // would defeat the prefix test.
      atom.erase(0, atom.find_first_not_of(' '));
      constexpr std::string_view prefix = "_NET_WM_STATE_";
      if (atom.starts_with(prefix)) state.states.insert(atom.substr(prefix.size()));
    }
  }
  // _MOTIF_WM_HINTS: flags, functions, decorations, ...; bit 2 of flags says decorations count.
  if (auto hints = xprop_value(window, "_MOTIF_WM_HINTS")) {
    std::vector<unsigned long> fields;
    std::istringstream list(*hints);
    std::string item;
    while (std::getline(list, item, ',')) fields.push_back(std::strtoul(item.c_str(), nullptr, 0));
    // With "0x2, 0x0, 0x0, 0x0, 0x0" the flag bit is set and the third field is 0, so decorated
    // becomes false. With the bit clear, the third field is ignored and the default of true stays.
    if (fields.size() >= 3 && (fields[0] & 2) != 0) state.decorated = fields[2] != 0;
  }
  return state;
}

std::optional<std::string> window_title(const std::string& window) {
  auto result = run_command({"xdotool", "getwindowname", window}, 10s);
  if (!result || result->exit_code != 0) return std::nullopt;
  std::string title = result->out;
  // Takes off just the one newline that xdotool adds, so other trailing characters of the title
  // are kept.
  if (!title.empty() && title.back() == '\n') title.pop_back();
  return title;
}

std::optional<std::string> active_window() {
  auto result = run_command({"xdotool", "getactivewindow"}, 10s);
  if (!result || result->exit_code != 0) return std::nullopt;
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%lx", std::strtoul(result->out.c_str(), nullptr, 10));
  return std::string(hex);
}

// A second picture of the same name in one test replaces the first, and names that differ only in
// replaced characters share a file.
std::expected<std::filesystem::path, std::string> screenshot(std::string_view name) {
  const auto file = test_out_dir() / (sanitized(name) + ".png");
  if (sandbox().wayland) {
    // weston-screenshooter writes a time-stamped file into its working folder: one folder a
    // shot, so the file is the only one in it.
    std::string folder =
        (std::filesystem::temp_directory_path() / "kelto-e2e-shot.XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so `folder` holds the real path from
    // here on.
    if (mkdtemp(folder.data()) == nullptr) return std::unexpected("cannot make a folder for it");
    auto result =
        run_command({"sh", "-c", "cd \"$1\" && exec weston-screenshooter", "sh", folder}, 60s);
    std::error_code error;
    std::optional<std::filesystem::path> shot;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      shot = entry.path();
    }
    // Copied: the private temp folder and the output folder are different file systems.
    if (shot) {
      std::filesystem::copy_file(*shot, file, std::filesystem::copy_options::overwrite_existing,
                                 error);
    }
    // Runs before the results are checked, so a failed shot does not leave its folder behind.
    std::filesystem::remove_all(folder, error);
    if (!result) return std::unexpected(result.error());
    if (result->exit_code != 0 || !shot || error) {
      return std::unexpected("weston-screenshooter failed: " + result->err);
    }
    return file;
  }
  auto result = run_command({"import", "-window", "root", file.string()}, 60s);
  if (!result) return std::unexpected(result.error());
  if (result->exit_code != 0) return std::unexpected("import failed: " + result->err);
  return file;
}

// Each call takes a new screenshot and overwrites probe.png. For x = 10 and y = 20 the format is
// "%[pixel:p{10,20}]", and "info:" sends the text to stdout instead of writing an image.
std::string screen_pixel(int x, int y) {
  auto shot = screenshot("probe");
  if (!shot) return shot.error();
  auto out =
      run_command({"convert", shot->string(), "-format",
                   "%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) + "}]", "info:"});
  return out ? out->out : out.error();
}

// A tool that was never called has no record file, which reads as an empty list. Each line is one
// call: {"argv":["a","b"]} becomes {"a", "b"}.
std::vector<std::vector<std::string>> tool_calls(std::string_view tool) {
  std::vector<std::vector<std::string>> calls;
  std::ifstream in(sandbox().records / (std::string(tool) + ".jsonl"));
  std::string line;
  while (std::getline(in, line)) {
    // With exceptions turned off, a line that is not JSON yields a discarded value, which fails
    // the is_object test below.
    const auto record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_object() || !record.contains("argv") || !record["argv"].is_array()) {
      fail_hard("unreadable call record of " + std::string(tool) + ": " + line);
    }
    std::vector<std::string> args;
    for (const auto& arg : record["argv"]) {
      if (!arg.is_string()) fail_hard("unreadable call record of " + std::string(tool));
      args.push_back(arg.get<std::string>());
    }
    calls.push_back(std::move(args));
  }
  return calls;
}

// Both files are replaced as a whole on each call. The streams are temporaries that close at the
// end of their statements, so the files are written out when this returns.
void set_tool_reply(std::string_view tool, std::string_view out, int exit_code) {
  const auto base = sandbox().records / std::string(tool);
  std::ofstream(base.string() + ".stdout", std::ios::binary) << out;
  std::ofstream(base.string() + ".exit") << exit_code << "\n";
}

}  // namespace kelto::e2e
