#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>

#include "platform/concat.hpp"
#include "platform/gtk/gtk_internal.hpp"
#include "platform/gtk/load_error.hpp"

namespace kelto::platform::gtk {

namespace {

constexpr std::string_view k_window_gone = "the window is closed";

// The engine starts its processes with a view's first navigation. This one only starts them: the
// window's own policy refuses it before anything is asked for, so it leaves no page, no history
// entry and no load event behind. No asset has this path.
const std::string& engine_start_uri() {
  static const std::string uri = detail::concat({k_asset_origin, "/.engine-start"});
  return uri;
}

bool is_engine_start(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri != nullptr && uri == engine_start_uri();
}

// The states in which the window manager, not the window, chooses the size.
constexpr int k_sized_by_state = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;
// How often, and for how long, a size asked for in such a state is asked for again once the
// state is gone.
constexpr int k_resizes_after_state = 4;
constexpr gint64 k_settle_after_state_us = 1'000'000;

// The clearing callback's hold on the web view: the view may be gone when it comes back.
struct Clearing {
  GtkBackend* backend;
  WebKitWebView* view;  // a reference of its own
};

void on_cleared(GObject* manager, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Clearing> clearing(static_cast<Clearing*>(data));
  ErrorPtr error;
  if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result,
                                                out_error(error))) {
    std::fprintf(stderr, "clearing browsing data failed: %s\n", error->message);
  }
  if (GtkNativeWindow* window = clearing->backend->window_of(clearing->view)) {
    window->clearing_done();
  }
  g_object_unref(clearing->view);
}

}  // namespace

GtkNativeWindow::GtkNativeWindow(GtkBackend& backend, WindowId id, std::string label,
                                 GtkWindow* window, WebKitWebView* view)
    : backend_(backend), id_(id), label_(std::move(label)), window_(window), view_(view) {}

GtkNativeWindow::~GtkNativeWindow() {
  if (!alive()) return;
  // The core drops its windows when the loop ends: no signal may reach it any more.
  disconnect();
  GtkWindow* window = window_;
  window_ = nullptr;
  gtk_widget_destroy(GTK_WIDGET(window));
}

void GtkNativeWindow::disconnect() {
  stop_reply_timer();
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  backend_.forget(view_);
}

void GtkNativeWindow::connect_signals() {
  g_signal_connect(window_, "destroy", G_CALLBACK(&GtkNativeWindow::on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&GtkNativeWindow::on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&GtkNativeWindow::on_focus_out), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkNativeWindow::on_window_state),
                   this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&GtkNativeWindow::on_configure), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkNativeWindow::on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&GtkNativeWindow::on_load_failed), this);
  g_signal_connect(view_, "load-failed-with-tls-errors",
                   G_CALLBACK(&GtkNativeWindow::on_load_failed_tls), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkNativeWindow::on_decide_policy), this);
  g_signal_connect(
      view_, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
        // The signal that ends the shell may have ended the page's process first.
        if (ending_on_signal()) return;
        std::fprintf(stderr, "the page of window %s ended (%s)\n",
                     static_cast<GtkNativeWindow*>(self)->label_.c_str(),
                     reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                     : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                                                                          : "stopped");
      }),
      this);
}

Result<void> GtkNativeWindow::load_content(const WindowContent& content) {
  if (!alive()) return fail(std::string(k_window_gone));
  if (const auto* remote = std::get_if<url::Url>(&content)) {
    load_uri(remote->href());
  } else if (const auto* asset = std::get_if<AssetPath>(&content)) {
    load_uri(std::string(k_asset_origin) + "/" + asset->path);
  }
  return {};
}

void GtkNativeWindow::load_uri(const std::string& uri) {
  // A navigation asked for while data is being cleared waits for it, so that the new page
  // never sees what was meant to be gone.
  if (clearings_ > 0) {
    held_navigation_ = uri;
    return;
  }
  webkit_web_view_load_uri(view_, uri.c_str());
}

void GtkNativeWindow::start_engine() {
  if (!alive()) return;
  // The window's map request goes out first: starting the processes holds this thread a while.
  gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window_)));
  webkit_web_view_load_uri(view_, engine_start_uri().c_str());
}

void GtkNativeWindow::clearing_done() {
  if (--clearings_ > 0 || !held_navigation_) return;
  std::string uri = std::move(*held_navigation_);
  held_navigation_.reset();
  if (alive()) webkit_web_view_load_uri(view_, uri.c_str());
}

// ---------------------------------------------------------------- signals

void GtkNativeWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  window->disconnect();
  window->window_ = nullptr;
  // The core retires this object; it is deleted once the current call has unwound.
  window->backend_.host().window_destroyed(window->id_);
}

gboolean GtkNativeWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  window->backend_.host().window_event(window->id_, WindowEvent::Kind::Focused);
  return FALSE;
}

gboolean GtkNativeWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  window->backend_.host().window_event(window->id_, WindowEvent::Kind::Unfocused);
  return FALSE;
}

gboolean GtkNativeWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  window->state_ = event->new_window_state;
  // A new maximised or full-screen state ends the settling of the last one: the size asked for
  // is not the size of that state.
  if ((window->state_ & k_sized_by_state) != 0) window->resizes_left_ = 0;
  if (window->size_after_state_ && (window->state_ & k_sized_by_state) == 0) {
    window->size_after_state_ = false;
    window->hold_requested_size();
    window->resize_to_requested();
  }
  return FALSE;
}

gboolean GtkNativeWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  // GTK may still put a size of its own back once the state is gone: on Wayland the frame's
  // shadows return a few configures later, and a resize made while they were still missing can
  // come out grown by their width. For a short while the size asked for is asked for again
  // whenever a configure brings another one, a few times at most, so that a size the window
  // manager will not give never loops.
  auto* window = static_cast<GtkNativeWindow*>(self);
  if (window->resizes_left_ == 0 || !window->requested_inner_) return FALSE;
  if (g_get_monotonic_time() > window->settle_until_) {
    window->resizes_left_ = 0;
    return FALSE;
  }
  int width = 0, height = 0;
  gtk_window_get_size(window->window_, &width, &height);
  if (std::pair(width, height) != *window->requested_inner_) window->resize_to_requested();
  return FALSE;
}

void GtkNativeWindow::hold_requested_size() {
  resizes_left_ = k_resizes_after_state;
  settle_until_ = g_get_monotonic_time() + k_settle_after_state_us;
}

void GtkNativeWindow::resize_to_requested() {
  if (resizes_left_ > 0) --resizes_left_;
  if (alive() && requested_inner_) {
    gtk_window_resize(window_, requested_inner_->first, requested_inner_->second);
  }
}

void GtkNativeWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  if (event == WEBKIT_LOAD_STARTED) {
    window->tls_failure_asked_ = false;
    window->start_reply_timer();
  } else {
    // A committed document had its reply, even when it came without a response decision.
    window->stop_reply_timer();
  }
  // A new document: the listeners of the old one are gone with it.
  if (event == WEBKIT_LOAD_COMMITTED) window->backend_.host().document_started(window->id_);
}

gboolean GtkNativeWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_engine_start(decision)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* reply = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  // A frame's reply is no navigation of the window.
  if (!webkit_response_policy_decision_is_main_frame_main_resource(reply)) return FALSE;
  auto* window = static_cast<GtkNativeWindow*>(self);
  window->stop_reply_timer();
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(reply);
  const guint code = webkit_uri_response_get_status_code(response);
  if (!is_http_error(code)) return FALSE;
  const char* uri = webkit_uri_response_get_uri(response);
  NavigationFailure failure{uri != nullptr ? uri : "", http_error_status(code)};
  // Without a handler that takes it, the server's own error page is shown.
  if (!window->handle_failure(failure)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkNativeWindow::start_reply_timer() {
  stop_reply_timer();
  reply_timer_ = g_timeout_add(k_reply_timeout_ms, &GtkNativeWindow::on_reply_overdue, this);
}

void GtkNativeWindow::stop_reply_timer() {
  if (reply_timer_ != 0) g_source_remove(reply_timer_);
  reply_timer_ = 0;
}

gboolean GtkNativeWindow::on_reply_overdue(gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  window->reply_timer_ = 0;
  const char* uri = webkit_web_view_get_uri(window->view_);
  NavigationFailure failure{uri != nullptr ? uri : "", reply_timeout_status()};
  // The engine reports the stop itself as a cancellation, which shows nothing.
  webkit_web_view_stop_loading(window->view_);
  window->handle_failure(failure);
  return G_SOURCE_REMOVE;
}

gboolean GtkNativeWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                         gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  window->stop_reply_timer();
  if (window->tls_failure_asked_) {
    window->tls_failure_asked_ = false;
    return FALSE;
  }
  NavigationFailure failure{uri != nullptr ? uri : "",
                            web_error_status(error->domain, error->code)};
  return window->handle_failure(failure) ? TRUE : FALSE;
}

gboolean GtkNativeWindow::on_load_failed_tls(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                             GTlsCertificateFlags flags, gpointer self) {
  auto* window = static_cast<GtkNativeWindow*>(self);
  window->stop_reply_timer();
  NavigationFailure failure{uri != nullptr ? uri : "", tls_web_error_status(flags)};
  if (window->handle_failure(failure)) return TRUE;
  window->tls_failure_asked_ = true;
  return FALSE;
}

bool GtkNativeWindow::handle_failure(const NavigationFailure& failure) {
  // A copy: a handler may add handlers of its own.
  auto handlers = failure_handlers_;
  for (const auto& handler : handlers) {
    if (handler(failure)) return true;
  }
  return false;
}

// ---------------------------------------------------------------- operations

// Runs `operation` on the live window; fails once the window is gone.
template <class F>
Result<void> GtkNativeWindow::on_window(F&& operation) {
  if (!alive()) return fail(std::string(k_window_gone));
  operation(window_);
  return {};
}

Result<void> GtkNativeWindow::show() {
  return on_window([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}
Result<void> GtkNativeWindow::hide() {
  return on_window([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}
// On Wayland GDK asks the compositor to activate the window (xdg-activation) with the launch
// token or one for the last input; a compositor without that protocol leaves it where it is.
Result<void> GtkNativeWindow::focus() { return on_window(gtk_window_present); }
Result<void> GtkNativeWindow::close() {
  // "destroy" reports the window gone to the core from inside this call.
  return on_window([](GtkWindow* w) { gtk_widget_destroy(GTK_WIDGET(w)); });
}
Result<void> GtkNativeWindow::maximize() { return on_window(gtk_window_maximize); }
Result<void> GtkNativeWindow::unmaximize() { return on_window(gtk_window_unmaximize); }
Result<void> GtkNativeWindow::set_fullscreen(bool on) {
  return on_window(on ? gtk_window_fullscreen : gtk_window_unfullscreen);
}
Result<void> GtkNativeWindow::set_decorations(bool on) {
  return on_window([on](GtkWindow* w) { gtk_window_set_decorated(w, on); });
}

Result<void> GtkNativeWindow::set_inner_size(LogicalSize size) {
  if (!alive()) return fail(std::string(k_window_gone));
  if (!(size.width >= 1 && size.height >= 1) || size.width > 1e5 || size.height > 1e5) {
    return fail("the size is out of range");
  }
  // GTK 3 sizes are logical pixels already.
  requested_inner_.emplace(int(std::lround(size.width)), int(std::lround(size.height)));
  // Leaving maximised or full screen ends later, when the window manager says so (on Wayland
  // with the compositor's configure), and GTK then puts back the size from before that state:
  // the size asked for meanwhile is asked for again once the state is gone.
  // A window that has just left such a state may still get GTK's own size a little later, so
  // outside those states the size asked for is held from now on.
  size_after_state_ = (state_ & k_sized_by_state) != 0;
  if (size_after_state_) {
    resizes_left_ = 0;
  } else {
    hold_requested_size();
  }
  gtk_window_resize(window_, requested_inner_->first, requested_inner_->second);
  return {};
}

Result<void> GtkNativeWindow::center() {
  if (!alive()) return fail(std::string(k_window_gone));
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkMonitor* monitor = gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk)
                                       : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor == nullptr) return fail("the window is on no monitor");
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  int decoration_width = 0, decoration_height = 0;
  if (gdk != nullptr) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    decoration_width = std::max(0, frame.width - width);
    decoration_height = std::max(0, frame.height - height);
  }
  if (requested_inner_) std::tie(width, height) = *requested_inner_;
  width += decoration_width;
  height += decoration_height;
  gtk_window_move(window_, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  return {};
}

WindowSnapshot GtkNativeWindow::snapshot() const {
  WindowSnapshot s;
  if (!alive()) return s;
  GtkWidget* widget = GTK_WIDGET(window_);
  const int scale = gtk_widget_get_scale_factor(widget);
  if (const char* title = gtk_window_get_title(window_)) s.title = title;
  int width = 0, height = 0;
  gtk_window_get_size(window_, &width, &height);
  s.inner_size = {std::uint32_t(std::max(0, width * scale)),
                  std::uint32_t(std::max(0, height * scale))};
  s.outer_size = s.inner_size;
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk != nullptr) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    s.outer_size = {std::uint32_t(std::max(0, frame.width * scale)),
                    std::uint32_t(std::max(0, frame.height * scale))};
    s.outer_position = {frame.x * scale, frame.y * scale};
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    s.inner_position = {x * scale, y * scale};
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk)) {
      s.monitor = monitor_info(monitor);
    }
  } else {
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    s.outer_position = s.inner_position = {x * scale, y * scale};
  }
  s.scale_factor = scale;
  s.maximized = gtk_window_is_maximized(window_);
  s.minimized = (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
  s.fullscreen = (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  s.decorated = gtk_window_get_decorated(window_);
  s.focused = gtk_window_is_active(window_);
  s.visible = gtk_widget_get_visible(widget);
  s.resizable = gtk_window_get_resizable(window_);
  s.maximizable = s.resizable;
  s.closable = gtk_window_get_deletable(window_);
  s.always_on_top = (state_ & GDK_WINDOW_STATE_ABOVE) != 0;
  s.enabled = gtk_widget_get_sensitive(widget);
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  s.theme = dark ? "dark" : "light";
  GtkWidget* view = GTK_WIDGET(view_);
  s.webview_size = {std::uint32_t(std::max(0, gtk_widget_get_allocated_width(view) * scale)),
                    std::uint32_t(std::max(0, gtk_widget_get_allocated_height(view) * scale))};
  return s;
}

// ---------------------------------------------------------------- web view

Result<url::Url> GtkNativeWindow::url() const {
  if (!alive()) return fail(std::string(k_window_gone));
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr || *uri == '\0' || uri == engine_start_uri()) {
    return fail("the web view has no document");
  }
  auto parsed = url::parse(uri);
  if (!parsed) return fail("the web view's address does not parse");
  return *parsed;
}

Result<void> GtkNativeWindow::navigate(const url::Url& target) {
  if (!alive()) return fail(std::string(k_window_gone));
  load_uri(target.href());
  return {};
}

Result<void> GtkNativeWindow::clear_browsing_data() {
  if (!alive()) return fail(std::string(k_window_gone));
  WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(view_);
  ++clearings_;
  auto* clearing = new Clearing{&backend_, WEBKIT_WEB_VIEW(g_object_ref(view_))};
  webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, &on_cleared,
                                    clearing);
  return {};
}

Result<void> GtkNativeWindow::load_alternate_html(std::string html) {
  if (!alive()) return fail(std::string(k_window_gone));
  // No base URI: the document gets an opaque origin ("null"), so it can call nothing; and it
  // is not shown under the failing address either.
  webkit_web_view_load_alternate_html(view_, html.c_str(), "about:blank", nullptr);
  return {};
}

void GtkNativeWindow::add_navigation_failed_handler(NavigationFailedHandler handler) {
  failure_handlers_.push_back(std::move(handler));
}

}  // namespace kelto::platform::gtk
