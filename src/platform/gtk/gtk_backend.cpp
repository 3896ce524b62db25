#include "platform/gtk/gtk_backend.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>

#include "platform/gtk/gtk_internal.hpp"

// After GTK's own headers, which say whether GDK was built with Wayland.
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace kelto::platform::gtk {

namespace {

std::string data_folder(const char* base, const std::string& identifier) {
  CharPtr path(
      g_build_filename(base, identifier.empty() ? "kelto-shell" : identifier.c_str(), nullptr));
  return path.get();
}

// The RGBA icon as a pixbuf; null when its bytes do not match its size.
ObjectPtr<GdkPixbuf> icon_pixbuf(const Icon& icon) {
  const std::size_t expected = std::size_t(icon.width) * icon.height * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != expected) return nullptr;
  BytesPtr bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
  return ObjectPtr<GdkPixbuf>(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                        int(icon.width), int(icon.height),
                                                        int(icon.width) * 4));
}

void add_script(WebKitUserContentManager* manager, std::string_view source, bool top_frame_only) {
  std::string text(source);
  WebKitUserScript* script = webkit_user_script_new(
      text.c_str(),
      top_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

// The variable's value, and the variable gone from the environment; empty when it was not set.
std::string take_env(const char* name) {
  const char* value = g_getenv(name);
  std::string taken = value != nullptr ? value : "";
  if (value != nullptr) g_unsetenv(name);
  return taken;
}

// Hands the launcher's startup id (or activation token) to GDK, as GDK does itself with
// DESKTOP_STARTUP_ID when it opens the display.
void give_startup_id(const std::string& id) {
  if (!g_utf8_validate(id.c_str(), -1, nullptr)) return;
  GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_startup_notification_id(display, id.c_str());
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    gdk_wayland_display_set_startup_notification_id(display, id.c_str());
  }
#endif
}

bool on_wayland() {
#ifdef GDK_WINDOWING_WAYLAND
  return GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
#else
  return false;
#endif
}

// The signal that asked the shell to end, 0 until one has. Set in the handler itself, before
// the loop sees anything else: a terminal's Ctrl-C ends the page processes of the same process
// group too, and that must not read as a crash.
std::atomic<int> g_end_signal{0};
// The handler's way to the loop: one byte per signal.
int g_end_pipe[2] = {-1, -1};

void on_end_signal(int number) {
  const int saved = errno;
  g_end_signal.store(number);
  const char byte = 1;
  (void)!write(g_end_pipe[1], &byte, 1);
  errno = saved;
}

PhysicalSize physical(int width, int height, int scale) {
  return {static_cast<std::uint32_t>(std::max(0, width * scale)),
          static_cast<std::uint32_t>(std::max(0, height * scale))};
}

}  // namespace

MonitorInfo monitor_info(GdkMonitor* monitor) {
  MonitorInfo info;
  if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  info.size = physical(area.width, area.height, scale);
  info.position = {area.x * scale, area.y * scale};
  info.scale_factor = scale;
  return info;
}

bool ending_on_signal() { return g_end_signal.load() != 0; }

std::unique_ptr<Backend> make_gtk_backend() { return std::make_unique<GtkBackend>(); }

GtkBackend::~GtkBackend() {
  if (context_ != nullptr) g_object_unref(context_);
}

Result<void> GtkBackend::run(BackendHost& host) {
  if (running_) return fail("the event loop is already running");
  // The window class is the program's name, as the desktop entry's StartupWMClass says.
  if (g_get_prgname() == nullptr) {
    CharPtr exe(g_file_read_link("/proc/self/exe", nullptr));
    if (exe) {
      CharPtr name(g_path_get_basename(exe.get()));
      g_set_prgname(name.get());
    }
  }
  // A launcher hands its startup id over as DESKTOP_STARTUP_ID (X11) or its activation token
  // as XDG_ACTIVATION_TOKEN (Wayland). GTK 3 would read the first and clear it while the display
  // opens, on this thread, while the prelude's threads may be reading the environment: both are
  // taken out here, before them, and the id is handed to GDK once the display is open; it is
  // spent on the first window GTK presents. Neither reaches the programs the shell starts.
  std::string startup_id = take_env("DESKTOP_STARTUP_ID");
  if (std::string token = take_env("XDG_ACTIVATION_TOKEN"); startup_id.empty()) {
    startup_id = std::move(token);
  }
  host.before_display();
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  if (!startup_id.empty()) give_startup_id(startup_id);
  // GDK would raise the class's first letter; the entry names it as it is.
  if (const char* name = g_get_prgname()) gdk_set_program_class(name);
  host_ = &host;
  running_ = true;
  {
    std::lock_guard lock(wake_mutex_);
    accepting_wakes_ = true;
  }
  g_idle_add_full(G_PRIORITY_HIGH, &GtkBackend::on_started, this, nullptr);
  const guint ending = watch_end_signals();
  gtk_main();
  if (ending != 0) g_source_remove(ending);
  {
    std::lock_guard lock(wake_mutex_);
    accepting_wakes_ = false;
    if (wake_source_ != 0) g_source_remove(wake_source_);
    wake_source_ = 0;
  }
  // Work posted meanwhile is dropped by the core; the windows go with it.
  return {};
}

guint GtkBackend::watch_end_signals() {
  if (g_end_pipe[0] < 0 && pipe2(g_end_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 0;
  struct sigaction action {};
  action.sa_handler = &on_end_signal;
  sigemptyset(&action.sa_mask);
  // A second signal ends the process at once, for an end that hangs.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  return g_unix_fd_add(g_end_pipe[0], G_IO_IN, &GtkBackend::on_end_requested, this);
}

gboolean GtkBackend::on_end_requested(gint fd, GIOCondition, gpointer self) {
  char bytes[16];
  while (read(fd, bytes, sizeof bytes) > 0) {
  }
  // The loop ends as when the last window closes: the core closes the windows and lets the
  // blocking jobs finish, and the exit code is the one asked for, else 0.
  static_cast<GtkBackend*>(self)->quit();
  return G_SOURCE_CONTINUE;
}

gboolean GtkBackend::on_started(gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  backend->host_->loop_started();
  // Work posted by the setup hook before the loop saw a wake.
  backend->host_->drain_posted();
  return G_SOURCE_REMOVE;
}

void GtkBackend::quit() {
  if (quit_asked_) return;
  quit_asked_ = true;
  if (gtk_main_level() > 0) gtk_main_quit();
}

void GtkBackend::wake() {
  std::lock_guard lock(wake_mutex_);
  if (!accepting_wakes_ || wake_source_ != 0) return;
  // GLib's sources may be added from any thread; one pending wake is enough.
  wake_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::on_wake, this, nullptr);
}

gboolean GtkBackend::on_wake(gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  {
    std::lock_guard lock(backend->wake_mutex_);
    backend->wake_source_ = 0;
  }
  backend->host_->drain_posted();
  return G_SOURCE_REMOVE;
}

void GtkBackend::ensure_context(const AppInfo& info) {
  info_ = &info;
  if (context_ != nullptr) return;
  // A Wayland desktop finds a window's entry by its app id, the entry's file name without
  // ".desktop": the identifier. GDK gives a window without a GtkApplication the program's
  // name when it maps, so the name changes before the first window does (X11 keeps the class).
  if (on_wayland() && !info.identifier.empty()) g_set_prgname(info.identifier.c_str());
  // Cookies and storage persist per application, apart from other WebKitGTK programs.
  const std::string data = data_folder(g_get_user_data_dir(), info.identifier);
  const std::string cache = data_folder(g_get_user_cache_dir(), info.identifier);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  const std::string asset(k_asset_scheme);
  const std::string command(k_command_scheme);
  webkit_web_context_register_uri_scheme(context_, asset.c_str(), &handle_asset_request, this,
                                         nullptr);
  webkit_web_context_register_uri_scheme(context_, command.c_str(), &handle_command_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Without "secure", an https page's call would be blocked as mixed content.
  webkit_security_manager_register_uri_scheme_as_secure(security, asset.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, command.c_str());
}

Result<std::unique_ptr<NativeWindow>> GtkBackend::create_window(WindowId id,
                                                                const WindowConfig& config,
                                                                const AppInfo& info) {
  if (!running_) return fail("the event loop is not running");
  ensure_context(info);

  WebKitUserContentManager* scripts = webkit_user_content_manager_new();
  // The bridge first, so that the initialisation scripts can already call through it.
  add_script(scripts, page_api_script(), false);
  for (const InitScript& script : config.init_scripts) {
    add_script(scripts, script.source, script.main_frame_only);
  }
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                            "user-content-manager", scripts, nullptr));
  g_object_unref(scripts);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Page console lines on standard output, for looking into a page under test.
  webkit_settings_set_enable_write_console_messages_to_stdout(
      settings, g_getenv("KELTO_PAGE_CONSOLE") != nullptr);

  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, config.title.c_str());
  if (config.inner_size) {
    gtk_window_set_default_size(window, std::max(1, int(std::lround(config.inner_size->width))),
                                std::max(1, int(std::lround(config.inner_size->height))));
  }
  if (config.min_inner_size) {
    GdkGeometry geometry{};
    geometry.min_width = std::max(1, int(std::lround(config.min_inner_size->width)));
    geometry.min_height = std::max(1, int(std::lround(config.min_inner_size->height)));
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  if (config.icon) {
    if (auto pixbuf = icon_pixbuf(*config.icon)) gtk_window_set_icon(window, pixbuf.get());
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  auto native = std::make_unique<GtkNativeWindow>(*this, id, config.label, window, view);
  views_.emplace(view, native.get());
  native->connect_signals();
  if (config.maximized) gtk_window_maximize(window);
  if (!config.focused) gtk_window_set_focus_on_map(window, FALSE);
  (void)native->load_content(config.content);
  if (config.visible) {
    gtk_widget_show(GTK_WIDGET(window));
    if (config.focused) gtk_window_present(window);
  }
  if (std::holds_alternative<NoContent>(config.content)) native->start_engine();
  return std::unique_ptr<NativeWindow>(std::move(native));
}

GtkNativeWindow* GtkBackend::window_of(WebKitWebView* view) const {
  auto found = views_.find(view);
  return found == views_.end() ? nullptr : found->second;
}

std::vector<MonitorInfo> GtkBackend::monitors() const {
  std::vector<MonitorInfo> all;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return all;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) {
      all.push_back(monitor_info(monitor));
    }
  }
  return all;
}

std::optional<MonitorInfo> GtkBackend::primary_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // X servers without RandR outputs name no primary monitor: the first one stands in.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor == nullptr) return std::nullopt;
  return monitor_info(monitor);
}

std::optional<PhysicalPosition> GtkBackend::cursor_position() const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return std::nullopt;
  GdkScreen* screen = nullptr;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, &screen, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  const int scale = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
  return PhysicalPosition{x * scale, y * scale};
}

}  // namespace kelto::platform::gtk
