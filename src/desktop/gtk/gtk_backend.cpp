#include "desktop/gtk/gtk_backend.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/random.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "desktop/config.h"
#include "desktop/gtk/bridge_script.h"
#include "desktop/gtk/gtk_testing.h"

namespace orv::desktop {

namespace {

std::string random_hex(size_t n) {
  std::string raw(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(raw.data() + got, n - got, 0);
    if (r <= 0) {
      std::fputs("no random bytes for the page bridge\n", stderr);
      std::abort();
    }
    got += static_cast<size_t>(r);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string take_string(char* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

std::string error_text(GError* err) {
  std::string s = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  return s;
}

#ifdef ORVELLA_TEST_BUILD
// WebKitWebDriver starts the program it drives with the address of its inspector
// server in WEBKIT_INSPECTOR_SERVER (some versions also pass "--automation").
bool launched_for_automation() {
  if (g_getenv("WEBKIT_INSPECTOR_SERVER")) return true;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg;
  while (std::getline(in, arg, '\0'))
    if (arg == "--automation") return true;
  return false;
}
#endif

// Tray icon files, removed at exit: the program ends with exit(), never unwinding.
std::vector<std::string>& tray_icon_dirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

void remove_tray_icon_dirs() {
  for (auto& d : tray_icon_dirs()) {
    unlink((d + "/tray-icon.png").c_str());
    rmdir(d.c_str());
  }
}

NavigationObserver& navigation_observer() {
  static NavigationObserver obs;
  return obs;
}

class GtkBackend;

class GtkNativeWindow : public NativeWindow {
 public:
  GtkNativeWindow(GtkBackend* backend, std::uint64_t id, const WindowOptions& opts);
  ~GtkNativeWindow() override;

  // Shows without taking the focus; focus() is the way to bring the window forward.
  Result<void> show() override {
    if (destroyed_) return Error{"the window is gone"};
    gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
    gtk_widget_show(window_);
    return {};
  }
  Result<void> hide() override {
    if (destroyed_) return Error{"the window is gone"};
    gtk_widget_hide(window_);
    return {};
  }
  Result<void> focus() override {
    if (destroyed_) return Error{"the window is gone"};
    gtk_window_present(GTK_WINDOW(window_));
    return {};
  }
  Result<bool> is_visible() override {
    if (destroyed_) return Error{"the window is gone"};
    return static_cast<bool>(gtk_widget_get_visible(window_));
  }
  void deliver(const std::string& event, const std::string& payload_json) override;
  Result<void> start_dragging() override;

  WebKitWebView* view() const { return view_; }
  const std::string& label() const { return label_; }

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer);

  GtkBackend* backend_;
  std::uint64_t id_;
  std::string label_;
  std::string token_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  bool destroyed_ = false;
};

class GtkNativeTray : public NativeTray {
 public:
  GtkNativeTray(GtkBackend* backend, const TrayOptions& opts, const std::string& icon_dir);
  ~GtkNativeTray() override;
  Result<void> set_title(const std::string& title) override {
    app_indicator_set_label(indicator_, title.c_str(), "Mixed");
    return {};
  }
  Result<void> set_tooltip(const std::string& tooltip) override {
    app_indicator_set_title(indicator_, tooltip.c_str());
    return {};
  }

 private:
  struct ItemData {
    GtkNativeTray* tray;
    std::string item_id;
  };
  static void on_activate(GtkMenuItem*, gpointer data);

  GtkBackend* backend_;
  std::string id_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  std::vector<std::unique_ptr<ItemData>> items_;
};

class GtkBackend : public Backend {
 public:
  GtkBackend() : main_(std::this_thread::get_id()) {
    tray_host_ = detect_tray_host();
    // Log-out (SIGHUP), a service manager (SIGTERM) and Ctrl+C end the program the
    // way "Quit Orvella" does, so the same clean-up runs.
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) g_unix_signal_add(sig, &GtkBackend::on_stop_signal, this);
  }

  void attach(App& app) override {
    app_ = &app;
#ifndef ORVELLA_TEST_BUILD
    // WebKit opens a remote inspector port for these; the program users run offers none.
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
#endif
    const Context& ctx = app.context();
    WebKitWebsiteDataManager* data = nullptr;
    if (auto home = app.data_home()) {
      // The page's local storage must survive restarts: keep it under our data home.
      std::string base = (*home / ctx.identity.identifier / "webkit").string();
      std::string cache = std::string(g_get_user_cache_dir()) + "/" + ctx.identity.identifier + "/webkit";
      data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                             cache.c_str(), nullptr);
    } else {
      data = webkit_website_data_manager_new_ephemeral();
    }
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // Our pages come from memory; WebKit's page and resource caches only cost memory.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(context_, "orvella", &GtkBackend::on_scheme_request, this, nullptr);
    auto* sec = webkit_web_context_get_security_manager(context_);
    // Secure: the page needs a secure context (crypto.subtle). CORS-enabled: the page's
    // module scripts are loaded in CORS mode.
    webkit_security_manager_register_uri_scheme_as_secure(sec, "orvella");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "orvella");
#ifdef ORVELLA_TEST_BUILD
    automation_ = launched_for_automation();
    if (automation_) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkBackend::on_automation_started), this);
    }
    trace_load_ = g_getenv("ORVELLA_TRACE_LOAD") != nullptr;
#endif
  }

  void wake() override {
    if (wake_pending_.exchange(true)) return;
    g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::on_wake, this, nullptr);
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

  int run_loop() override {
    if (!quit_requested_) {
      running_ = true;
      gtk_main();
      running_ = false;
    }
    return exit_code_;
  }

  void quit(int code) override {
    if (quit_requested_) return;
    quit_requested_ = true;
    exit_code_ = code;
    if (running_) gtk_main_quit();
  }

  Result<std::unique_ptr<NativeWindow>> create_window(std::uint64_t id, const WindowOptions& opts) override {
    auto w = std::make_unique<GtkNativeWindow>(this, id, opts);
    windows_[id] = w.get();
    return std::unique_ptr<NativeWindow>(std::move(w));
  }

  Result<std::unique_ptr<NativeTray>> create_tray(const TrayOptions& opts) override {
    GError* err = nullptr;
    GInputStream* in = g_memory_input_stream_new_from_data(opts.icon_png.data(), opts.icon_png.size(), nullptr);
    GdkPixbuf* pix = gdk_pixbuf_new_from_stream(in, nullptr, &err);
    g_object_unref(in);
    if (!pix) return Error{"the tray icon image cannot be decoded: " + error_text(err)};
    // The indicator takes its icon from a file: keep it in a private directory.
    const char* runtime = g_get_user_runtime_dir();
    std::string tmpl = std::string(runtime && *runtime ? runtime : g_get_tmp_dir()) + "/orvella-XXXXXX";
    if (!g_mkdtemp_full(tmpl.data(), 0700)) {
      g_object_unref(pix);
      return Error{std::string("cannot make a directory for the tray icon: ") + g_strerror(errno)};
    }
    std::string file = tmpl + "/tray-icon.png";
    gboolean saved = gdk_pixbuf_save(pix, file.c_str(), "png", &err, nullptr);
    g_object_unref(pix);
    if (tray_icon_dirs().empty()) std::atexit(remove_tray_icon_dirs);
    tray_icon_dirs().push_back(tmpl);
    if (!saved) return Error{"cannot write the tray icon: " + error_text(err)};
    return std::unique_ptr<NativeTray>(new GtkNativeTray(this, opts, tmpl));
  }

  bool tray_available() const override { return tray_host_; }

  Result<void> open_url(const std::string& url) override {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) return Error{error_text(err)};
    return {};
  }

  App& app() { return *app_; }
  WebKitWebContext* context() { return context_; }
  bool automation() const { return automation_; }
  bool trace_load() const { return trace_load_; }
  void forget(std::uint64_t id) { windows_.erase(id); }

 private:
  static bool detect_tray_host() {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
      g_clear_error(&err);
      return false;
    }
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner",
                                              g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    g_object_unref(bus);
    if (!r) {
      g_clear_error(&err);
      return false;
    }
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
    return owned;
  }

  static gboolean on_stop_signal(gpointer self) {
    static_cast<GtkBackend*>(self)->quit(0);
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_wake(gpointer self) {
    auto* b = static_cast<GtkBackend*>(self);
    b->wake_pending_ = false;
    drain_main_queue(*b->app_);
    return G_SOURCE_REMOVE;
  }

  static void on_scheme_request(WebKitURISchemeRequest* req, gpointer self) {
    auto* b = static_cast<GtkBackend*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(req);
    if (!is_own_page(uri ? uri : "")) {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(req, err);
      g_error_free(err);
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(req);
    auto asset = serve_asset(b->app_->context().assets, path ? path : "/");
    int status = asset ? 200 : 404;
    std::string body = asset ? std::move(asset->bytes) : std::string("not found");
    std::string mime = asset ? std::string(asset->mime) : std::string("text/plain");
    gsize len = body.size();
    GBytes* bytes = g_bytes_new(body.data(), len);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(len));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(resp, status, nullptr);
    webkit_uri_scheme_response_set_content_type(resp, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", b->app_->context().csp.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
  }

#ifdef ORVELLA_TEST_BUILD
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
    auto* b = static_cast<GtkBackend*>(self);
    GtkNativeWindow* first = nullptr;
    for (auto& [id, w] : b->windows_) {
      if (w->label() == "main") return w->view();
      if (!first) first = w;
    }
    return first ? first->view() : nullptr;
  }
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "orvella");
    webkit_application_info_set_version(info, 0, 6, 1);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkBackend::on_create_web_view), self);
  }
#endif

  App* app_ = nullptr;
  std::thread::id main_;
  WebKitWebContext* context_ = nullptr;
  std::atomic<bool> wake_pending_{false};
  bool running_ = false;
  bool quit_requested_ = false;
  int exit_code_ = 0;
  bool tray_host_ = false;
  bool automation_ = false;
  bool trace_load_ = false;
  std::map<std::uint64_t, GtkNativeWindow*> windows_;
};

// ---------------------------------------------------------------------------

GtkNativeWindow::GtkNativeWindow(GtkBackend* backend, std::uint64_t id, const WindowOptions& opts)
    : backend_(backend), id_(id), label_(opts.label), token_(random_hex(16)) {
  const Context& ctx = backend->app().context();
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, opts.title.c_str());
  gtk_window_set_default_size(win, opts.width, opts.height);
  if (opts.min_width > 0 || opts.min_height > 0) {
    GdkGeometry g{};
    g.min_width = opts.min_width;
    g.min_height = opts.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(win, opts.resizable);
  gtk_window_set_decorated(win, opts.decorations);
  gtk_window_set_keep_above(win, opts.always_on_top);
  if (opts.all_workspaces) gtk_window_stick(win);
  gtk_window_set_skip_taskbar_hint(win, opts.skip_taskbar);
  if (!ctx.window_icon_rgba.empty() && ctx.window_icon_size > 0 &&
      ctx.window_icon_rgba.size() == size_t(ctx.window_icon_size) * ctx.window_icon_size * 4) {
    GBytes* px = g_bytes_new(ctx.window_icon_rgba.data(), ctx.window_icon_rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(px, GDK_COLORSPACE_RGB, TRUE, 8, ctx.window_icon_size,
                                                ctx.window_icon_size, ctx.window_icon_size * 4);
    g_bytes_unref(px);
    gtk_window_set_icon(win, icon);
    g_object_unref(icon);
  }

  ucm_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm_, "orvella", nullptr);
  g_signal_connect(ucm_, "script-message-with-reply-received::orvella", G_CALLBACK(&on_message), this);
  std::string script = bridge_script(opts.label, token_);
  const char* allow[] = {"orvella://localhost/*", nullptr};
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm_, us);
  webkit_user_script_unref(us);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend->context(),
                                       "user-content-manager", ucm_, "default-content-security-policy",
                                       ctx.csp.c_str(), "is-controlled-by-automation",
                                       backend->automation() ? TRUE : FALSE, nullptr));
  WebKitSettings* s = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  webkit_settings_set_enable_page_cache(s, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&on_create), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&on_context_menu), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&on_web_process_terminated), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&on_destroy), this);

  // A fixed-size window takes its content's natural size, which for a web view is
  // larger than a small floating window; ask for the configured size instead.
  if (!opts.resizable) gtk_widget_set_size_request(GTK_WIDGET(view_), opts.width, opts.height);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  std::string url = opts.url;
  while (!url.empty() && url.front() == '/') url.erase(0, 1);
  webkit_web_view_load_uri(view_, (std::string(kPageOrigin) + "/" + url).c_str());

  if (opts.visible) {
    if (opts.focused) {
      gtk_window_present(win);
    } else {
      gtk_window_set_focus_on_map(win, FALSE);
      gtk_widget_show(window_);
    }
  }
}

GtkNativeWindow::~GtkNativeWindow() {
  backend_->forget(id_);
  g_signal_handlers_disconnect_by_data(ucm_, this);
  if (!destroyed_) {
    destroyed_ = true;
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  g_object_unref(ucm_);
}

void GtkNativeWindow::deliver(const std::string& event, const std::string& payload_json) {
  if (destroyed_) return;
  if (!g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr) ||
      !g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr))
    return;
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  webkit_web_view_call_async_javascript_function(view_, kDispatchFunction, -1, g_variant_builder_end(&b), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

Result<void> GtkNativeWindow::start_dragging() {
  if (destroyed_ || !gtk_widget_get_visible(window_)) return Error{"the window is not on screen"};
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (!pointer) return Error{"no pointer"};
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

gboolean GtkNativeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  bool closes = handle_close_request(w->backend_->app(), w->id_);
  return closes ? FALSE : TRUE;
}

void GtkNativeWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  if (w->destroyed_) return;
  w->destroyed_ = true;
  auto& app = w->backend_->app();
  auto id = w->id_;
  // Deletes `w`.
  handle_window_destroyed(app, id);
}

namespace {

std::string prop_string(JSCValue* obj, const char* key) {
  JSCValue* v = jsc_value_object_get_property(obj, key);
  std::string out;
  if (v && jsc_value_is_string(v)) out = take_string(jsc_value_to_string(v));
  if (v) g_object_unref(v);
  return out;
}

// JSON text of a property; `fallback` when it is absent or cannot be written as JSON.
std::string prop_json(JSCValue* obj, const char* key, const char* fallback) {
  JSCValue* v = jsc_value_object_get_property(obj, key);
  std::string out = fallback;
  if (v && !jsc_value_is_undefined(v)) {
    char* j = jsc_value_to_json(v, 0);
    if (j) out = take_string(j);
  }
  if (v) g_object_unref(v);
  return out;
}

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

}  // namespace

gboolean GtkNativeWindow::on_message(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply,
                                     gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  PageMessage m;
  m.window_id = w->id_;
  const char* uri = webkit_web_view_get_uri(w->view_);
  m.document_uri = uri ? uri : "";
  m.main_frame = true;  // frames never get the token
  if (!jsc_value_is_object(msg)) {
    m.token_ok = false;
  } else {
    m.token_ok = prop_string(msg, "token") == w->token_;
    m.kind = prop_string(msg, "kind");
    m.cmd = prop_string(msg, "cmd");
    m.target = prop_string(msg, "target");
    m.event = prop_string(msg, "event");
    m.url = prop_string(msg, "url");
    m.payload_json = prop_json(msg, "payload", "null");
    JSCValue* bytes = jsc_value_object_get_property(msg, "bytes");
    if (bytes && jsc_value_is_array(bytes)) {
      m.bytes_payload = true;
      JSCValue* len = jsc_value_object_get_property(bytes, "length");
      int n = len ? jsc_value_to_int32(len) : 0;
      if (len) g_object_unref(len);
      for (int i = 0; i < n; ++i) {
        JSCValue* b = jsc_value_object_get_property_at_index(bytes, static_cast<guint>(i));
        m.bytes.push_back(static_cast<std::uint8_t>(jsc_value_to_int32(b) & 0xff));
        g_object_unref(b);
      }
      m.args_json.clear();
    } else {
      m.args_json = prop_json(msg, "args", "{}");
    }
    if (bytes) g_object_unref(bytes);
  }
  auto pending = std::make_shared<PendingReply>(
      PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(msg)))});
  handle_page_message(w->backend_->app(), std::move(m), [pending](bool ok, const std::string& text) {
    std::string s = (ok ? "1" : "0") + text;
    GBytes* b = g_bytes_new(s.data(), s.size());
    JSCValue* v = jsc_value_new_string_from_bytes(pending->context, b);
    g_bytes_unref(b);
    webkit_script_message_reply_return_value(pending->reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
  });
  return TRUE;
}

gboolean GtkNativeWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                           gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
      std::string u = uri ? uri : "";
      // Only our own page: a link, a script or a dropped file must not take the
      // window (and its bridge) anywhere else.
      bool allowed = is_own_page(u);
      if (auto& obs = navigation_observer()) obs(u, allowed);
      if (allowed)
        webkit_policy_decision_use(d);
      else
        webkit_policy_decision_ignore(d);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
      if (auto& obs = navigation_observer()) obs(uri ? uri : "", false);
      webkit_policy_decision_ignore(d);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // Nothing is ever downloaded.
      auto* r = WEBKIT_RESPONSE_POLICY_DECISION(d);
      if (webkit_response_policy_decision_is_mime_type_supported(r))
        webkit_policy_decision_use(d);
      else
        webkit_policy_decision_ignore(d);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

GtkWidget* GtkNativeWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean GtkNativeWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                          gpointer) {
  // Keep editing entries; drop the ones that navigate, open windows or download.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* l = items; l; l = l->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(l->data);
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
      case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
      case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
      case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
      case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
      case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:
        break;
      default:
        webkit_context_menu_remove(menu, item);
    }
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

void GtkNativeWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  if (ev == WEBKIT_LOAD_FINISHED && w->backend_->trace_load()) {
    std::fprintf(stderr, "orvella: page loaded in window %s\n", w->label_.c_str());
    std::fflush(stderr);
  }
}

void GtkNativeWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  // A crashed page would stay blank for the rest of the run.
  webkit_web_view_reload(view);
}

// ---------------------------------------------------------------------------

GtkNativeTray::GtkNativeTray(GtkBackend* backend, const TrayOptions& opts, const std::string& icon_dir)
    : backend_(backend), id_(opts.id) {
  indicator_ = app_indicator_new_with_path(opts.id.c_str(), "tray-icon", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                           icon_dir.c_str());
  app_indicator_set_title(indicator_, opts.tooltip.c_str());
  app_indicator_set_label(indicator_, opts.title.c_str(), "Mixed");
  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  for (const auto& item : opts.menu) {
    GtkWidget* mi = nullptr;
    if (item.separator) {
      mi = gtk_separator_menu_item_new();
    } else {
      mi = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(mi, item.enabled);
      items_.push_back(std::make_unique<ItemData>(ItemData{this, item.id}));
      g_signal_connect(mi, "activate", G_CALLBACK(&on_activate), items_.back().get());
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), mi);
  }
  gtk_widget_show_all(menu_);
  app_indicator_set_menu(indicator_, GTK_MENU(menu_));
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

GtkNativeTray::~GtkNativeTray() {
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
  for (auto& d : items_) d->tray = nullptr;
  g_object_unref(indicator_);
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
}

void GtkNativeTray::on_activate(GtkMenuItem*, gpointer data) {
  auto* d = static_cast<ItemData*>(data);
  if (!d->tray) return;
  handle_menu_click(d->tray->backend_->app(), d->tray->id_, d->item_id);
}

}  // namespace

Result<std::shared_ptr<Backend>> make_gtk_backend() {
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
  return std::shared_ptr<Backend>(std::make_shared<GtkBackend>());
}

void set_navigation_observer(NavigationObserver observer) { navigation_observer() = std::move(observer); }

}  // namespace orv::desktop
