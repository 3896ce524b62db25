#pragma once

// The backend's own classes, shared by its files; nothing outside src/platform/gtk uses them.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "glib/glib_ptr.hpp"
#include "platform/backend.hpp"
#include "platform/gtk/gtk_backend.hpp"

namespace kelto::platform::gtk {

using glib::BytesPtr;
using glib::CharPtr;
using glib::ErrorPtr;
using glib::ObjectPtr;
using glib::out_error;

class GtkBackend;

// One GtkWindow with its one WebKitWebView. Lives on the main thread; the core owns it.
class GtkNativeWindow final : public NativeWindow, public WebView {
 public:
  GtkNativeWindow(GtkBackend& backend, WindowId id, std::string label, GtkWindow* window,
                  WebKitWebView* view);
  ~GtkNativeWindow() override;
  GtkNativeWindow(const GtkNativeWindow&) = delete;
  GtkNativeWindow& operator=(const GtkNativeWindow&) = delete;

  // --- NativeWindow
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> focus() override;
  Result<void> close() override;
  Result<void> maximize() override;
  Result<void> unmaximize() override;
  Result<void> set_fullscreen(bool on) override;
  Result<void> set_decorations(bool on) override;
  Result<void> set_inner_size(LogicalSize size) override;
  Result<void> center() override;
  WindowSnapshot snapshot() const override;
  Result<void> load_content(const WindowContent& content) override;
  WebView& web_view() override { return *this; }

  // --- WebView
  std::string_view label() const override { return label_; }
  // Only what the window shows: webkit_web_view_get_uri() already names a page that has not
  // committed yet (and the failing page under an alternate HTML document), so a caller's origin
  // is never taken from it.
  Result<url::Url> url() const override;
  Result<void> navigate(const url::Url& target) override;
  Result<void> clear_browsing_data() override;
  Result<void> load_alternate_html(std::string html) override;
  void add_navigation_failed_handler(NavigationFailedHandler handler) override;

  WindowId id() const { return id_; }
  WebKitWebView* view() const { return view_; }

  // Connects the window's and the web view's signals; once, after construction.
  void connect_signals();
  // A clearing of browsing data finished: a navigation held back meanwhile goes ahead.
  void clearing_done();
  // For a window shown before its first address is known: starts the engine's processes now,
  // so that the first page loads as soon as its address comes, not a process start later.
  void start_engine();

 private:
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_focus_in(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_focus_out(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                                 GError* error, gpointer self);
  static gboolean on_load_failed_tls(WebKitWebView* view, gchar* uri, GTlsCertificate* certificate,
                                     GTlsCertificateFlags flags, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_reply_overdue(gpointer self);

  bool alive() const { return window_ != nullptr; }
  // Asks for the inner size last asked for, counting the try.
  void resize_to_requested();
  // Asks for that size again, for a short while, whenever a configure brings another one.
  void hold_requested_size();
  template <class F>
  Result<void> on_window(F&& operation);
  // Asks the handlers in order; true when one took the failure.
  bool handle_failure(const NavigationFailure& failure);
  void load_uri(const std::string& uri);
  void disconnect();
  // The wait for the main frame's reply: started with each main-frame load, ended by its
  // response or by the load's end.
  void start_reply_timer();
  void stop_reply_timer();

  GtkBackend& backend_;
  WindowId id_;
  std::string label_;
  GtkWindow* window_;  // null once destroyed
  WebKitWebView* view_;
  std::vector<NavigationFailedHandler> failure_handlers_;
  GdkWindowState state_ = static_cast<GdkWindowState>(0);
  // The handlers already had the TLS failure of the current load: when load-failed-with-tls-errors
  // is not handled, the engine emits load-failed for the same load as well.
  bool tls_failure_asked_ = false;
  guint reply_timer_ = 0;
  // Clearings in flight, and the navigation that waits for them.
  int clearings_ = 0;
  std::optional<std::string> held_navigation_;
  // The inner size last asked for: a resize is applied asynchronously, so centring right after
  // one must not use the frame's old size.
  std::optional<std::pair<int, int>> requested_inner_;
  // That size was asked for while maximised or full screen: it is applied again once the
  // window has left both.
  bool size_after_state_ = false;
  // Times left to ask for that size again when a configure brings another one, until the
  // monotonic time given.
  int resizes_left_ = 0;
  gint64 settle_until_ = 0;
};

class GtkBackend final : public Backend {
 public:
  GtkBackend() = default;
  ~GtkBackend() override;

  Result<void> run(BackendHost& host) override;
  void quit() override;
  void wake() override;
  Result<std::unique_ptr<NativeWindow>> create_window(WindowId id, const WindowConfig& config,
                                                      const AppInfo& info) override;
  std::vector<MonitorInfo> monitors() const override;
  std::optional<MonitorInfo> primary_monitor() const override;
  std::optional<PhysicalPosition> cursor_position() const override;

  BackendHost& host() { return *host_; }
  const AppInfo* info() const { return info_; }
  // The window of a web view, or null (a view that is gone or not ours).
  GtkNativeWindow* window_of(WebKitWebView* view) const;
  void forget(WebKitWebView* view) { views_.erase(view); }
  // The memory that call bodies are read into and parsed with, kept from call to call (the
  // command scheme runs on the main thread, one call at a time).
  CallBodyBuffer& call_body() { return call_body_; }
  InvokeBodyParser& body_parser() { return body_parser_; }

 private:
  static gboolean on_wake(gpointer self);
  static gboolean on_started(gpointer self);
  // SIGINT and SIGTERM end the loop as a requested end; the watch's source id, or 0.
  guint watch_end_signals();
  static gboolean on_end_requested(gint fd, GIOCondition condition, gpointer self);
  void ensure_context(const AppInfo& info);

  BackendHost* host_ = nullptr;
  const AppInfo* info_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::unordered_map<WebKitWebView*, GtkNativeWindow*> views_;
  CallBodyBuffer call_body_;
  InvokeBodyParser body_parser_;
  bool running_ = false;
  bool quit_asked_ = false;

  std::mutex wake_mutex_;
  bool accepting_wakes_ = false;
  guint wake_source_ = 0;
};

// The scheme handlers, registered on the web context.
void handle_asset_request(WebKitURISchemeRequest* request, gpointer backend);
void handle_command_request(WebKitURISchemeRequest* request, gpointer backend);

// True once SIGINT or SIGTERM asked the process to end.
bool ending_on_signal();

// A monitor as the platform reports it (physical pixels).
MonitorInfo monitor_info(GdkMonitor* monitor);

}  // namespace kelto::platform::gtk
