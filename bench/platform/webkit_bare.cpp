// A bare WebKitGTK window: one GtkWindow with one WebKitWebView loading the address given on the
// command line, nothing of the shell. It proves the end-to-end sandbox on its own and is the
// baseline of the start-up benchmark.
//
//   kelto_webkit_bare [--title TEXT] [--maximize] [--fullscreen] [--frameless]
//                     [--exit-after-load] URL
//
// Standard output gets one line per finished or failed top-level load:
//   "load-finished <ms since start> <uri>" or "load-failed <ms> <uri> <error text>".
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string url;
  std::string title = "kelto-webkit-bare";
  bool maximize = false;
  bool fullscreen = false;
  bool frameless = false;
  bool exit_after_load = false;
};

struct State {
  Options options;
  Clock::time_point started;
  GtkWidget* window = nullptr;
};

long long elapsed_ms(const State& state) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - state.started)
      .count();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("load-finished %lld %s\n", elapsed_ms(*state), webkit_web_view_get_uri(view));
  std::fflush(stdout);
  if (state->options.exit_after_load) gtk_widget_destroy(state->window);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* state = static_cast<State*>(data);
  std::printf("load-failed %lld %s %s\n", elapsed_ms(*state), uri, error->message);
  std::fflush(stdout);
  return FALSE;
}

gboolean on_tls_error(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags flags,
                      gpointer data) {
  auto* state = static_cast<State*>(data);
  std::printf("load-failed %lld %s tls-errors 0x%x\n", elapsed_ms(*state), uri,
              static_cast<unsigned>(flags));
  std::fflush(stdout);
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer) { gtk_main_quit(); }

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--maximize") {
      options.maximize = true;
    } else if (arg == "--fullscreen") {
      options.fullscreen = true;
    } else if (arg == "--frameless") {
      options.frameless = true;
    } else if (arg == "--exit-after-load") {
      options.exit_after_load = true;
    } else if (arg == "--title" && i + 1 < argc) {
      options.title = argv[++i];
    } else if (!arg.starts_with("--") && options.url.empty()) {
      options.url = arg;
    } else {
      return false;
    }
  }
  return !options.url.empty();
}

}  // namespace

int main(int argc, char** argv) {
  State state;
  state.started = Clock::now();
  if (!parse_options(argc, argv, state.options)) {
    std::fprintf(stderr,
                 "usage: %s [--title TEXT] [--maximize] [--fullscreen] [--frameless] "
                 "[--exit-after-load] URL\n",
                 argv[0]);
    return 2;
  }
  // The same renderer settings as the shell, so that both start alike under Xvfb.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);

  gtk_init(&argc, &argv);
  state.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(state.window), state.options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(state.window), 1024, 700);
  if (state.options.maximize) gtk_window_maximize(GTK_WINDOW(state.window));
  if (state.options.fullscreen) gtk_window_fullscreen(GTK_WINDOW(state.window));
  if (state.options.frameless) gtk_window_set_decorated(GTK_WINDOW(state.window), FALSE);

  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(state.window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &state);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &state);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_error), &state);
  g_signal_connect(state.window, "destroy", G_CALLBACK(on_destroy), nullptr);

  webkit_web_view_load_uri(view, state.options.url.c_str());
  gtk_widget_show_all(state.window);
  gtk_main();
  return 0;
}
