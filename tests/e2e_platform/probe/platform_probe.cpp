// A small program on the platform with the WebKitGTK backend, for the backend's end-to-end
// tests: windows given on the command line, a stand-in access policy, a few test commands, and
// a control folder through which the test has native code act from a worker thread.
//
//   kelto_platform_probe --web-host HOST --control DIR [--gate LABEL] [--report URL]
//                        [--gate-retry URL] [--manifest] --window LABEL URL...
//
// URL "asset:PATH" is the local asset PATH. Standard output gets "ready" once the windows are
// built and one line "call <window> <command> <origin>" for every call that reaches a command.
// The control folder takes "<n>.json" files (n = 1, 2, ...; write then rename), each one
// action; the answer goes to "<n>.done" as JSON.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/app_manifest.hpp"
#include "config/platform_manifest.hpp"
#include "main/dispatch.hpp"
#include "platform/app.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/page_call.hpp"

namespace {

using nlohmann::json;
using namespace kelto::platform;

// Command-line settings go from parse into this struct, and main turns them into a platform
// configuration whose setup callback builds the windows and then starts a worker thread. Page
// calls pass the access policy and end in handle, which logs and answers them. The worker polls
// the control folder, hands each action to act and writes the outcome back as a file. When the run
// ends, main raises the stop flag and joins the worker before the state they share goes out of
// scope.
struct Options {
  std::string web_host;
  std::filesystem::path control;
  std::vector<std::pair<std::string, std::string>> windows;
  std::string gate_label;
  std::string report;
  // The application manifest's identity, assets and access policy instead of the stand-ins.
  bool manifest = false;
  // Where the gate page goes once it has reported.
  std::string gate_retry;
};

// Held across both the print and the flush, so lines from different threads never mix. The flush
// lets a test reading through a pipe see a line at once.
std::mutex out_mutex;
void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

// Admits the windows "main" and "second" for local content and for https pages of the web host
// on the default port; nothing else.
class ProbePolicy final : public AccessPolicy {
 public:
  explicit ProbePolicy(std::string host) : host_(std::move(host)) {}
  bool admits(std::string_view, std::string_view window_label, std::string_view,
              const CallOrigin& origin) const override {
    // The label is checked before the origin, so a window with another label is refused even for
    // local content.
    if (window_label != "main" && window_label != "second") return false;
    if (origin.is_local()) return true;
    // Only reached for a non-local origin; the local case has returned by now, so the address can
    // be dereferenced.
    const kelto::url::Url& address = *origin.address();
    return address.scheme() == "https" && address.hostname() == host_ && !address.port_number();
  }

 private:
  std::string host_;
};

// The engine-given origin that the policy admitted: "local", or "remote=<host>".
std::string origin_text(const PageCall& call) {
  if (call.origin.is_local()) return "local";
  return "remote=" + call.origin.address()->hostname();
}

// The return value says whether the name was one of the test commands, not whether the command
// succeeded: a rejected test_fail still returns true.
bool handle(PageCall call) {
  // A payload that is not held as JSON becomes null here, so test_echo answers null for it.
  const json args =
      std::holds_alternative<json>(call.payload) ? std::get<json>(call.payload) : json();
  const json* from = json_get(args, "from");
  // Logged before the name is looked up, so unknown commands show up too. The last field is the
  // page's own "from" text, printed next to the origin the engine gave so that a test can compare
  // them; a missing or non-string value prints "-", as in "call main test_echo local -".
  say("call " + call.window.label() + " " + call.name + " " + origin_text(call) + " " +
      (from != nullptr && from->is_string() ? from->get<std::string>() : "-"));
  if (call.name == "test_echo") {
    call.reply.resolve(args);
  } else if (call.name == "test_fail") {
    auto text = arg_string(call, "text");
    // Rejects either way: with the given text, or with the argument error's message when "text"
    // cannot be read.
    call.reply.reject(text ? *text : text.error().message);
  } else if (call.name == "test_size") {
    auto data = arg_string(call, "data");
    if (!data) return reject_with(call, data.error()), true;
    // The length is in bytes, not characters.
    call.reply.resolve(json{{"length", data->size()}});
  } else if (call.name == "test_label") {
    call.reply.resolve(call.window.label());
  } else if (call.name == "test_later") {
    // Answered from a task thread, as the async commands are.
    App app = call.app;
    // Moves the reply out of the call, which must not be used for answering after this. The shared
    // pointer keeps the reply alive until the task has run, which may be after this function has
    // returned.
    auto reply = std::make_shared<Reply>(std::move(call.reply));
    app.runtime().spawn([reply, args] { reply->resolve(args); });
  } else {
    // The reply is left unanswered on this path.
    return false;
  }
  return true;
}

// Carries out one control action. Operations without a result give JSON null. Emit, exit and build
// come first because they need no existing window; everything below them acts on the window named
// by "label", or "main" if none is given.
Result<json> act(const App& app, const json& action) {
  const std::string op = action.value("op", "");
  if (op == "emit") {
    auto emitted = app.emit(action.value("event", ""), action.value("payload", json()));
    if (!emitted) return std::unexpected(emitted.error());
    return json(nullptr);
  }
  if (op == "exit") {
    auto asked = app.request_exit(action.value("code", 0));
    if (!asked) return std::unexpected(asked.error());
    return json(nullptr);
  }
  if (op == "build") {
    WindowConfig config;
    config.label = action.value("label", "");
    // The label doubles as the title when the action gives none.
    config.title = action.value("title", config.label);
    auto target = kelto::url::parse(action.value("url", ""));
    if (!target) return fail("bad url");
    config.content = *target;
    config.inner_size = LogicalSize{800, 600};
    config.visible = action.value("visible", true);
    config.focused = action.value("focused", true);
    auto built = app.build_window(std::move(config));
    if (!built) return std::unexpected(built.error());
    return json(built->label());
  }
  // Looked up before the operation is recognised, so an unknown operation on a missing window
  // reports "no such window".
  auto window = app.get_window(action.value("label", "main"));
  if (!window) return fail("no such window");
  Result<void> done;
  if (op == "maximize") {
    done = window->maximize();
  } else if (op == "unmaximize") {
    done = window->unmaximize();
  } else if (op == "fullscreen") {
    done = window->set_fullscreen(action.value("on", true));
  } else if (op == "decorations") {
    done = window->set_decorations(action.value("on", true));
  } else if (op == "size") {
    // The 0.0 defaults make value() read doubles, so whole numbers such as 800 in the file are
    // accepted as well.
    done = window->set_inner_size({action.value("width", 0.0), action.value("height", 0.0)});
  } else if (op == "center") {
    done = window->center();
  } else if (op == "show") {
    done = window->show();
  } else if (op == "hide") {
    done = window->hide();
  } else if (op == "focus") {
    done = window->focus();
  } else if (op == "close") {
    done = window->close();
  } else if (op == "clear") {
    done = window->clear_browsing_data();
  } else if (op == "navigate") {
    auto target = kelto::url::parse(action.value("url", ""));
    if (!target) return fail("bad url");
    done = window->navigate(*target);
  } else if (op == "url") {
    auto address = window->url();
    if (!address) return std::unexpected(address.error());
    return json(address->href());
  } else if (op == "snapshot") {
    auto s = window->snapshot();
    if (!s) return std::unexpected(s.error());
    return json{{"title", s->title},
                {"width", s->inner_size.width},
                {"height", s->inner_size.height},
                {"maximized", s->maximized},
                {"fullscreen", s->fullscreen},
                {"decorated", s->decorated},
                {"visible", s->visible},
                {"focused", s->focused}};
  } else {
    return fail("unknown op " + op);
  }
  // Shared ending of the branches that only set `done`; url and snapshot have already returned
  // their values.
  if (!done) return std::unexpected(done.error());
  return json(nullptr);
}

// Runs the control folder's actions in order on this (worker) thread until `stop`.
void control_loop(const App& app, const std::filesystem::path& dir, const std::atomic<bool>& stop) {
  // The number advances only after an answer is written, so a gap holds up what follows: with
  // 1.json and 3.json present, 3 waits until 2.json appears. The flag is read between actions, so
  // an action under way is finished first.
  for (int n = 1; !stop.load();) {
    const auto file = dir / (std::to_string(n) + ".json");
    std::ifstream in(file);
    // A file that cannot be opened counts as not there yet and is tried again after 20 ms.
    if (!in) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, bad JSON gives a discarded value, which the next line turns into
    // an ordinary "not json" answer.
    json action = json::parse(text.str(), nullptr, false);
    auto outcome = action.is_discarded() ? fail("not json") : act(app, action);
    json answer = outcome ? json{{"ok", true}, {"value", *outcome}}
                          : json{{"ok", false}, {"error", outcome.error().message}};
    const auto done = dir / (std::to_string(n) + ".done");
    { std::ofstream(dir / "answer.tmp") << answer.dump(); }
    // The answer is complete and its stream closed by now, so a test that waits for the .done file
    // never reads half of it. Both names are in one folder, which keeps this a plain rename.
    std::filesystem::rename(dir / "answer.tmp", done);
    ++n;
  }
}

// The gate page stand-in: shown with no base URI, it tries a call, reports what happened and,
// when given a retry address, goes there.
std::string gate_html(const std::string& report, std::int32_t status, const std::string& retry) {
  // "gate" is appended directly, so the report address must bring its own separator: ".../report/"
  // gives ".../report/gate". The dump escapes non-ASCII characters, so the page needs no charset
  // declaration. An empty retry is false in the script and leaves the page where it is.
  const std::string facts =
      json{{"report", report + "gate"}, {"status", status}, {"retry", retry}}.dump(-1, ' ', true);
  return "<!doctype html><html><head><title>gate</title></head><body><script>\n"
         "const facts = " +
         facts +
         ";\n"
         "const report = (v) => fetch(facts.report, {method: 'POST', mode: 'cors',\n"
         "  headers: {'Content-Type': 'text/plain'}, body: JSON.stringify(v)});\n"
         "const shell = window.__KELTO_SHELL__;\n"
         "const call = shell ? shell.invoke('test_echo', {x: 1}).then(\n"
         "    (v) => ({status: facts.status, shell: true, resolved: v}),\n"
         "    (e) => ({status: facts.status, shell: true, rejected: String(e)}))\n"
         "  : Promise.resolve({status: facts.status, shell: false});\n"
         "call.then(report).then(() => { if (facts.retry) location.replace(facts.retry); });\n"
         "</script></body></html>";
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Takes the following argument whatever it looks like and moves the loop past it; at the end
    // of the list it gives an empty string.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--web-host") {
      o.web_host = next();
    } else if (arg == "--control") {
      o.control = next();
    } else if (arg == "--gate") {
      o.gate_label = next();
    } else if (arg == "--gate-retry") {
      o.gate_retry = next();
    } else if (arg == "--manifest") {
      o.manifest = true;
    } else if (arg == "--report") {
      o.report = next();
    } else if (arg == "--window") {
      // Read in its own statement because the order in which function arguments are evaluated is
      // not fixed, and the label must be taken before the address.
      std::string label = next();
      o.windows.emplace_back(label, next());
    } else {
      return false;
    }
  }
  // The control folder is not required; without one, main starts no worker.
  return !o.web_host.empty() && !o.windows.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: kelto_platform_probe --web-host HOST --control DIR "
                 "[--gate LABEL] [--report URL] [--manifest] --window LABEL URL...\n");
    return 2;
  }
  // Set before the backend is made, so that WebKit and its child processes find them. The final 0
  // keeps a value the caller has already set.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);

  PlatformConfig config;
  config.info.product_name = "Kelto Probe";
  config.info.version = "0.0.1";
  config.info.identifier = "example.kelto.probe";
  config.info.package_kind = "deb";
  config.info.assets.emplace(
      "index.html",
      Asset{"<!doctype html><title>local</title><script>"
            "window.__KELTO_SHELL__.invoke('test_echo', {local: true}).then("
            "(v) => document.title = 'local ok', (e) => document.title = 'local ' + e);"
            "</script>",
            "text/html"});
  // 2 x 2 pixels at four bytes each make the 16 bytes.
  config.info.default_window_icon = Icon{2, 2, std::vector<std::uint8_t>(16, 0xff)};
  config.policy = std::make_shared<ProbePolicy>(options.web_host);
  if (options.manifest) {
    const auto manifest = kelto::config::build_app_manifest(kelto::config::builtin_asset_table(),
                                                            kelto::own_command_names());
    config.info = kelto::config::platform_app_info(manifest);
    config.policy = std::make_shared<kelto::config::ManifestAccessPolicy>(manifest.access.policy);
  }
  config.invoke_handler = handle;

  // Declared outside the setup callback because the worker keeps a reference to the flag until it
  // is joined.
  std::atomic<bool> stop{false};
  std::thread control;
  config.setup = [&](App& app) -> Result<void> {
    for (const auto& [label, address] : options.windows) {
      WindowConfig window;
      window.label = label;
      window.title = "probe " + label;
      window.inner_size = LogicalSize{900, 700};
      window.min_inner_size = LogicalSize{300, 200};
      if (address.starts_with("asset:")) {
        // Drops the six characters of "asset:", so "asset:index.html" becomes "index.html".
        window.content = AssetPath{address.substr(6)};
      } else {
        auto target = kelto::url::parse(address);
        if (!target) return fail("bad window address " + address);
        window.content = *target;
      }
      auto built = app.build_window(std::move(window));
      if (!built) return std::unexpected(built.error());
      (void)built->on_event([label](const WindowEvent& event) {
        if (event.kind == WindowEvent::Kind::Focused) say("focus " + label + " in");
        if (event.kind == WindowEvent::Kind::Unfocused) say("focus " + label + " out");
        if (event.kind == WindowEvent::Kind::Destroyed) say("destroyed " + label);
      });
      if (label == options.gate_label) {
        // Copied because the failure handler runs long after this callback and its loop variables
        // are gone.
        std::string report = options.report;
        std::string retry = options.gate_retry;
        (void)built->with_web_view([report, retry](WebView& view) {
          view.add_navigation_failed_handler(
              [&view, report, retry](const NavigationFailure& failure) {
                say("navigation-failed " + std::to_string(failure.web_error_status) + " " +
                    failure.uri);
                // A cancelled load is logged but gets no gate page.
                if (failure.web_error_status == k_web_error_cancelled) return false;
                (void)view.load_alternate_html(gate_html(report, failure.web_error_status, retry));
                return true;
              });
        });
      }
    }
    // Started only after every window is built, so the first action can already find them. If a
    // window fails, setup returns earlier and there is no thread to join.
    if (!options.control.empty()) {
      control = std::thread(control_loop, app, options.control, std::cref(stop));
    }
    say("ready");
    return {};
  };

  auto backend = kelto::platform::gtk::make_gtk_backend();
  auto code = run(*backend, std::move(config));
  // Stop and join come before the result is checked, so both the failure and the success path end
  // the worker; destroying a thread that is still joinable would terminate the process.
  stop = true;
  if (control.joinable()) control.join();
  if (!code) {
    std::fprintf(stderr, "probe: %s\n", code.error().message.c_str());
    return 1;
  }
  say("exit " + std::to_string(*code));
  return *code;
}
