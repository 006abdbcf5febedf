#include "desktop/gtk/gtk_backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <glib-unix.h>
#include <sys/stat.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/random.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "core/json.h"
#include "core/json_read.h"
#include "core/spawn.h"
#include "core/utf.h"
#include "desktop/config.h"
#include "desktop/gtk/bridge_script.h"
#include "desktop/gtk/gtk_testing.h"

namespace orv::desktop {

namespace {

// How long xdg-open has to fail before it counts as having started a browser.
constexpr std::chrono::milliseconds kOpenerStartGrace{3000};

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

// Tray icon files and their directories, in the order they were made; removed at exit
// (the program ends with exit(), never unwinding).
std::vector<std::string>& tray_icon_paths() {
  static std::vector<std::string> paths;
  return paths;
}

void remove_tray_icon_paths() {
  auto& paths = tray_icon_paths();
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) remove(it->c_str());
}

// A copy keeps an flock on "lock" in its tray icon folder for as long as it runs
// (a process id could be another program's by now); a folder whose lock can be taken
// belongs to a copy that is gone.
constexpr const char* kTrayDirPrefix = "orvella-";
constexpr const char* kTrayDirLock = "lock";

// Holds the lock of a new tray icon folder for the rest of the process. The lock file
// gets its name only once it is locked, so nobody finds it unlocked.
bool lock_tray_dir(const std::string& dir) {
  const std::string fresh = dir + "/" + kTrayDirLock + ".new";
  const int fd = open(fresh.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX) != 0 || rename(fresh.c_str(), (dir + "/" + kTrayDirLock).c_str()) != 0) {
    close(fd);
    unlink(fresh.c_str());
    return false;
  }
  return true;  // `fd` stays open (close-on-exec) until the process ends
}

// Removes the tray icon folders below `parent` of copies that no longer run. Folders
// without a lock (one being made this moment) are left alone.
void remove_stale_tray_dirs(const std::string& parent) {
  DIR* d = opendir(parent.c_str());
  if (!d) return;
  const std::string prefix = kTrayDirPrefix;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string dir = parent + "/" + name;
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) continue;
    const int fd = open((dir + "/" + kTrayDirLock).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    // Held until the folder is gone, so a copy starting meanwhile leaves it to us.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
    close(fd);
  }
  closedir(d);
}

// Whether the desktop asks for a dark colour scheme: the settings portal's
// "color-scheme", else GTK's dark-theme setting or a dark theme's name.
bool desktop_prefers_dark() {
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
        "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
    g_object_unref(bus);
    if (r) {
      GVariant* v = nullptr;
      g_variant_get(r, "(v)", &v);
      while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
      }
      guint32 scheme = v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(v) : 0;
      if (v) g_variant_unref(v);
      g_variant_unref(r);
      if (scheme == 1) return true;   // prefer dark
      if (scheme == 2) return false;  // prefer light
    }
  }
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &theme, nullptr);
  std::string name = take_string(theme);
  if (const char* env = g_getenv("GTK_THEME")) name += std::string(" ") + env;
  gchar* lower = g_ascii_strdown(name.c_str(), -1);
  bool dark_name = strstr(lower, "dark") != nullptr;
  g_free(lower);
  return prefer_dark || dark_name;
}

// The icon's default colour (its ".ColorScheme-Text" rule) set to `colour`.
std::string with_default_colour(std::string svg, const std::string& colour) {
  const std::string rule = ".ColorScheme-Text{color:";
  auto at = svg.find(rule);
  if (at == std::string::npos) return svg;
  auto from = at + rule.size();
  auto end = svg.find('}', from);
  if (end == std::string::npos) return svg;
  return svg.replace(from, end - from, colour);
}

bool write_file(const std::string& path, const std::string& bytes) {
  GError* err = nullptr;
  bool ok = g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), &err);
  g_clear_error(&err);
  return ok;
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
  // Hands the outcome of call `id` to the document marked `doc`, if it is still the
  // window's document.
  void settle(const std::string& doc, double id, bool ok, std::string text);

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
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer self);
  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* ctx, gint, gint, GtkSelectionData* data,
                                    guint, guint, gpointer self);
  void send_event(const std::string& event, const std::string& payload_json);
  void send_settle(const std::string& doc, double id, const char* text, bool more);
  static gboolean on_pump(gpointer self);
  void page_ready();
  void finish_drop();

  // A file drop whose data is on its way from the drag source.
  struct PendingDrop {
    GdkDragContext* ctx = nullptr;
    guint time = 0;
    GdkAtom text_target = GDK_NONE;
    bool want_uris = true;
    bool want_text = false;
    std::vector<std::string> uris;
    std::optional<std::string> text;
  };

  GtkBackend* backend_;
  std::uint64_t id_;
  std::string label_;
  std::string token_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  bool destroyed_ = false;
  // Events wait here until the current document's bridge script says it is there.
  bool page_ready_ = false;
  // The mark of the last document whose bridge script said it is there; outcomes of
  // calls made by any other document are dropped.
  std::string doc_;
  std::deque<std::pair<std::string, std::string>> pending_events_;
  // What goes to the page after a long outcome still on its way: outcomes and events
  // keep the order they were sent in. A long outcome goes in pieces, one per turn of
  // the main loop, since WebKit converts and copies each argument there.
  struct Outgoing {
    bool is_event = false;
    std::string doc;   // an outcome's document mark, or the event's name
    double id = 0;
    std::string text;  // the reply's JSON text, or the event's payload
    std::size_t sent = 0;
    char head = '1';   // the reply's first character
    bool cleaned = false;  // made UTF-8 from `sent` on
  };
  std::deque<Outgoing> outbox_;
  guint pump_ = 0;
  std::optional<PendingDrop> drop_;
};

class GtkNativeTray : public NativeTray {
 public:
  GtkNativeTray(GtkBackend* backend, const TrayOptions& opts, const std::string& icon_dir,
                const std::string& icon_name);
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

// The indicator without its fallback to an XEmbed status icon. Where no StatusNotifier
// host is there the program has no tray and its window is the way in; the deprecated
// status icon would only be a second, half-working tray, and docked in an XEmbed tray
// it trips GDK ("gdk_window_thaw_toplevel_updates" criticals on standard error).
typedef struct {
  AppIndicator parent;
} OrvIndicator;
typedef struct {
  AppIndicatorClass parent_class;
} OrvIndicatorClass;
G_DEFINE_TYPE(OrvIndicator, orv_indicator, APP_INDICATOR_TYPE)
void orv_indicator_class_init(OrvIndicatorClass* klass) { APP_INDICATOR_CLASS(klass)->fallback = nullptr; }
void orv_indicator_init(OrvIndicator*) {}

// The tray where there is no session bus to offer it on: titles go nowhere.
class UnseenTray : public NativeTray {
 public:
  Result<void> set_title(const std::string&) override { return {}; }
  Result<void> set_tooltip(const std::string&) override { return {}; }
};

class GtkBackend : public Backend {
 public:
  GtkBackend() : main_(std::this_thread::get_id()) {
    // GLib shares one session bus connection between the tray library, the web
    // view and our own threads, and drops it when the last holder lets go. Held
    // for the program's life, it is never dropped while another thread is being
    // handed it (the tray icon then sometimes never registered).
    session_bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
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
      // Started from a launcher, the start is over now even when no window shows (we
      // live in the tray): end the launcher's busy pointer. A mapped window already has.
      gdk_notify_startup_complete();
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
    // Without a session bus no panel can ever show an icon; the tray and menu
    // libraries would only complain about the missing bus on standard error.
    if (!session_bus_) return std::unique_ptr<NativeTray>(new UnseenTray());
    GError* err = nullptr;
    GdkPixbuf* pix = nullptr;
    if (opts.icon_svg.empty()) {
      GInputStream* in = g_memory_input_stream_new_from_data(opts.icon_png.data(), opts.icon_png.size(), nullptr);
      pix = gdk_pixbuf_new_from_stream(in, nullptr, &err);
      g_object_unref(in);
      if (!pix) return Error{"the tray icon image cannot be decoded: " + error_text(err)};
    }
    // The indicator takes its icon by name from a directory: keep it in a private one.
    const char* runtime = g_get_user_runtime_dir();
    const std::string parent = runtime && *runtime ? runtime : g_get_tmp_dir();
    // Copies ended without their clean-up (killed) left theirs behind.
    static bool swept = false;
    if (!swept) remove_stale_tray_dirs(parent);
    swept = true;
    std::string tmpl = parent + "/" + kTrayDirPrefix + "XXXXXX";
    if (!g_mkdtemp_full(tmpl.data(), 0700)) {
      if (pix) g_object_unref(pix);
      return Error{std::string("cannot make a directory for the tray icon: ") + g_strerror(errno)};
    }
    if (tray_icon_paths().empty()) std::atexit(remove_tray_icon_paths);
    auto& paths = tray_icon_paths();
    paths.push_back(tmpl);
    if (lock_tray_dir(tmpl)) paths.push_back(tmpl + "/" + kTrayDirLock);
    if (pix) {
      std::string file = tmpl + "/tray-icon.png";
      gboolean saved = gdk_pixbuf_save(pix, file.c_str(), "png", &err, nullptr);
      g_object_unref(pix);
      paths.push_back(file);
      if (!saved) return Error{"cannot write the tray icon: " + error_text(err)};
      return std::unique_ptr<NativeTray>(new GtkNativeTray(this, opts, tmpl, "tray-icon"));
    }
    // A "-symbolic" icon: panels that recolour icons draw it in their own text colour.
    // The file's own colour is for those that do not: light on a dark desktop, dark on
    // a light one. It lies both loose in the directory (looked up by name there) and in
    // a hicolor tree (for panels that look in theme folders only).
    const std::string name = opts.id + "-symbolic";
    const std::string svg = with_default_colour(opts.icon_svg, desktop_prefers_dark() ? "#f6f5f4" : "#2e3436");
    std::string loose = tmpl + "/" + name + ".svg";
    bool ok = write_file(loose, svg);
    paths.push_back(loose);
    std::string dir = tmpl;
    for (const char* part : {"/hicolor", "/scalable", "/status"}) {
      dir += part;
      ok = ok && mkdir(dir.c_str(), 0700) == 0;
      paths.push_back(dir);
    }
    std::string themed = dir + "/" + name + ".svg";
    ok = ok && write_file(themed, svg);
    paths.push_back(themed);
    if (!ok) return Error{"cannot write the tray icon"};
    return std::unique_ptr<NativeTray>(new GtkNativeTray(this, opts, tmpl, name));
  }

  bool tray_available() const override { return tray_host_; }

  void open_url(const std::string& url, OpenUrlDone done) override {
    GError* err = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) return done({});
    const std::string gio_error = error_text(err);
    // GIO finds no default application on some bare sessions where xdg-open still
    // finds a browser. An argument vector, no shell; the opener's scope check keeps
    // the address to http(s), mailto and tel, so it is never taken for an option.
    // xdg-open fails only after trying what it knows, so its exit status is the
    // answer; one still running has started a browser (it may wait for it).
    ChildOptions opts;
    opts.quiet = true;  // we say what went wrong ourselves
    opts.grace = kOpenerStartGrace;
    start_child({"xdg-open", url}, opts, [done = std::move(done), gio_error](const ChildOutcome& o) {
      if (o.kind == ChildOutcome::Kind::running || o.ended_well()) return done({});
      const std::string why = o.kind == ChildOutcome::Kind::not_started ? o.error : o.describe_end();
      done(Error{"no web browser could be opened (" + gio_error + "; xdg-open: " + why + ")"});
    });
  }

  App& app() { return *app_; }
  WebKitWebContext* context() { return context_; }
  bool automation() const { return automation_; }
  bool trace_load() const { return trace_load_; }
  void forget(std::uint64_t id) { windows_.erase(id); }
  GtkNativeWindow* window(std::uint64_t id) {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second;
  }

 private:
  GDBusConnection* session_bus_ = nullptr;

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
  // Installed, the icon theme has the application's icon at every size; run from the
  // build directory it has none, and the compiled-in pixels stand in.
  const bool themed = !ctx.identity.identifier.empty() &&
                      gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), ctx.identity.identifier.c_str());
  if (!themed && !ctx.window_icon_rgba.empty() && ctx.window_icon_size > 0 &&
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
  g_signal_connect(view_, "drag-drop", G_CALLBACK(&on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(&on_drag_data_received), this);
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
  if (pump_) g_source_remove(pump_);
  if (drop_) g_object_unref(drop_->ctx);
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
  if (!page_ready_) {
    // Bounded: a page that never comes up must not hold the program's memory.
    if (pending_events_.size() >= 256) pending_events_.pop_front();
    pending_events_.emplace_back(event, payload_json);
    return;
  }
  if (!outbox_.empty()) {
    outbox_.push_back(Outgoing{true, event, 0, payload_json, 0});
    return;
  }
  send_event(event, payload_json);
}

void GtkNativeWindow::page_ready() {
  page_ready_ = true;
  auto pending = std::move(pending_events_);
  pending_events_.clear();
  for (auto& [event, payload] : pending) send_event(event, payload);
}

// Replies longer than this go to the page in pieces of about this size. WebKit turns an
// argument into a script value and copies it for the web process on the main loop, in
// time that grows with its length (a list of 50,000 saved samples is 9 MB).
constexpr std::size_t kReplyPiece = 128 * 1024;

void GtkNativeWindow::settle(const std::string& doc, double id, bool ok, std::string text) {
  if (destroyed_ || doc.empty() || doc != doc_) return;
  if (ok && text.size() >= kReplyPiece) {
    // Taken as it is, and checked piece by piece as it goes (on_pump): a pass over
    // megabytes here would hold the main loop.
    outbox_.push_back(Outgoing{false, doc, id, std::move(text), 0, '1'});
    if (!pump_) pump_ = g_idle_add_full(G_PRIORITY_DEFAULT, &on_pump, this, nullptr);
    return;
  }
  // An error text goes as a JSON string too, so the page gets back exactly what it
  // sent where the text quotes it (a command name with a NUL or a lone surrogate).
  std::string reply = ok ? "1" + text : "0" + json_quote_wtf8(text);
  if (!g_utf8_validate(reply.data(), static_cast<gssize>(reply.size()), nullptr)) {
    // Still one answer for the call: bytes that are not UTF-8 (or a NUL, which JSON
    // text never holds bare) cannot travel as a string and become U+FFFD.
    reply = lossy_utf8(reply);
    for (auto at = reply.find('\0'); at != std::string::npos; at = reply.find('\0', at))
      reply.replace(at, 1, "\xEF\xBF\xBD");
  }
  if (outbox_.empty() && reply.size() <= kReplyPiece) return send_settle(doc, id, reply.c_str(), false);
  outbox_.push_back(Outgoing{false, doc, id, reply.substr(1), 0, reply[0]});
  if (!pump_) pump_ = g_idle_add_full(G_PRIORITY_DEFAULT, &on_pump, this, nullptr);
}

void GtkNativeWindow::send_settle(const std::string& doc, double id, const char* text, bool more) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "doc", g_variant_new_string(doc.c_str()));
  g_variant_builder_add(&b, "{sv}", "id", g_variant_new_double(id));
  g_variant_builder_add(&b, "{sv}", "reply", g_variant_new_string(text));
  g_variant_builder_add(&b, "{sv}", "more", g_variant_new_double(more ? 1 : 0));
  webkit_web_view_call_async_javascript_function(view_, kSettleFunction, -1, g_variant_builder_end(&b), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

// One piece of the first outcome waiting (or the event before it) per turn of the main
// loop, so that input and drawing go on between them.
gboolean GtkNativeWindow::on_pump(gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  if (w->destroyed_) w->outbox_.clear();
  while (!w->outbox_.empty()) {
    auto& o = w->outbox_.front();
    if (o.is_event) {
      w->send_event(o.doc, o.text);
      w->outbox_.pop_front();
      continue;  // events are small
    }
    if (o.doc != w->doc_) {  // its document is gone: nobody waits for it
      w->outbox_.pop_front();
      continue;
    }
    // Cut between characters: every piece is UTF-8 of its own.
    std::size_t end = std::min(o.text.size(), o.sent + kReplyPiece);
    while (end < o.text.size() && end > o.sent + 1 && (static_cast<unsigned char>(o.text[end]) & 0xC0) == 0x80)
      --end;
    if (!g_utf8_validate(o.text.data() + o.sent, static_cast<gssize>(end - o.sent), nullptr)) {
      if (o.cleaned) {  // cannot be: lossy_utf8 writes UTF-8
        w->outbox_.pop_front();
        continue;
      }
      o.cleaned = true;
      // What is not UTF-8 (or a NUL) from here on becomes U+FFFD, as in a short reply;
      // what went before was whole characters, so the result is the same.
      std::string rest = lossy_utf8(std::string_view(o.text).substr(o.sent));
      for (auto at = rest.find('\0'); at != std::string::npos; at = rest.find('\0', at))
        rest.replace(at, 1, "\xEF\xBF\xBD");
      o.text.replace(o.sent, std::string::npos, rest);
      continue;
    }
    bool more = end < o.text.size();
    std::string piece;
    piece.reserve(end - o.sent + 1);
    if (o.sent == 0) piece += o.head;
    piece.append(o.text, o.sent, end - o.sent);
    w->send_settle(o.doc, o.id, piece.c_str(), more);
    o.sent = end;
    if (!more) w->outbox_.pop_front();
    if (w->outbox_.empty()) break;
    return G_SOURCE_CONTINUE;
  }
  w->pump_ = 0;
  return G_SOURCE_REMOVE;
}

void GtkNativeWindow::send_event(const std::string& event, const std::string& payload_json) {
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
  if (v && jsc_value_is_string(v)) {
    // Taken with its length: a NUL inside the text is kept, not an end.
    GBytes* b = jsc_value_to_string_as_bytes(v);
    gsize n = 0;
    const void* data = b ? g_bytes_get_data(b, &n) : nullptr;
    if (data) out.assign(static_cast<const char*>(data), n);
    if (b) g_bytes_unref(b);
  }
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

// Answers a message while its handler runs, in the message's own script context: the
// only time the program builds a script value for the page's messages.
void answer_now(JSCValue* msg, WebKitScriptMessageReply* reply, const std::string& text) {
  GBytes* b = g_bytes_new(text.data(), text.size());
  JSCValue* v = jsc_value_new_string_from_bytes(jsc_value_get_context(msg), b);
  g_bytes_unref(b);
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
}

// The id of a call: a whole number from 1 up, as the bridge script counts them.
std::optional<double> call_id(JSCValue* msg) {
  JSCValue* v = jsc_value_object_get_property(msg, "id");
  std::optional<double> out;
  if (v && jsc_value_is_number(v)) {
    double d = jsc_value_to_double(v);
    if (d >= 1 && d <= 9007199254740992.0 && d == static_cast<double>(static_cast<std::int64_t>(d))) out = d;
  }
  if (v) g_object_unref(v);
  return out;
}

}  // namespace

// Every message is answered before this returns. A call's outcome goes to the page
// later, as events do (settle): WebKit keeps one script context for these messages
// and lets it go after some seconds without use, so a value built in it once a long
// command has finished would belong to a context that is gone.
gboolean GtkNativeWindow::on_message(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply,
                                     gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  std::optional<double> id;
  std::string doc;
  if (jsc_value_is_object(msg) && prop_string(msg, "token") == w->token_) {
    id = call_id(msg);
    doc = prop_string(msg, "doc");
  }
  if (doc.empty()) {
    // Not from our bridge script (page code posting itself, a frame): only it has the
    // view's token.
    answer_now(msg, reply, "0" + json_quote(kRefusedMessage));
    return TRUE;
  }
  std::string kind = prop_string(msg, "kind");
  if (kind == "ready") {
    w->doc_ = doc;
    w->page_ready();
    answer_now(msg, reply, "1null");
    return TRUE;
  }
  answer_now(msg, reply, "");
  if (!id) return TRUE;  // our script numbers every call
  PageMessage m;
  m.window_id = w->id_;
  const char* uri = webkit_web_view_get_uri(w->view_);
  m.document_uri = uri ? uri : "";
  m.main_frame = true;  // frames never get the token
  m.token_ok = true;
  m.kind = kind;
  // The command name comes as JSON text so that nothing of it is lost on the
  // way: a lone surrogate is kept (in its three-byte form) and never matches.
  m.cmd = prop_string(msg, "cmd");
  if (std::string name; read_json_string_wtf8(m.cmd, name)) m.cmd = std::move(name);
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
    // The script sends the arguments already written as JSON.
    m.args_json = prop_string(msg, "args");
    if (m.args_json.empty()) m.args_json = "{}";
  }
  if (bytes) g_object_unref(bytes);
  // Found again by its id when the outcome comes: the window may be gone by then.
  handle_page_message(w->backend_->app(), std::move(m),
                      [backend = w->backend_, window = w->id_, doc, id = *id](bool ok, std::string text) {
                        if (auto* target = backend->window(window)) target->settle(doc, id, ok, std::move(text));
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
  // A new document is on its way: events wait for its bridge.
  if (ev == WEBKIT_LOAD_STARTED) w->page_ready_ = false;
  // Serving the page decompressed its assets into buffers that are free again now;
  // the allocator would keep their pages for the idle hours that follow.
  if (ev == WEBKIT_LOAD_FINISHED) malloc_trim(0);
  if (ev == WEBKIT_LOAD_FINISHED && w->backend_->trace_load()) {
    std::fprintf(stderr, "orvella: page loaded in window %s\n", w->label_.c_str());
    std::fflush(stderr);
  }
}

void GtkNativeWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  // A crashed page would stay blank for the rest of the run.
  webkit_web_view_reload(view);
}

namespace {

// The local path of a "file:" address without a host (or "localhost"); nothing else
// is ever read.
std::optional<std::string> local_path(const std::string& uri) {
  gchar* host = nullptr;
  gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
  std::optional<std::string> out;
  if (path && (!host || g_strcmp0(host, "localhost") == 0) && g_path_is_absolute(path)) out = path;
  g_free(path);
  g_free(host);
  return out;
}

// Reads one dropped file, at most `limit` (kMaxDropFileBytes or less) bytes of it.
// Runs on a worker: a file on a slow mount must not hold up the window.
DroppedFile read_dropped_file(const std::string& path, std::size_t limit) {
  DroppedFile f;
  f.name = take_string(g_filename_display_basename(path.c_str()));
  // By name, as a browser types a dropped file; unknown names have no media type.
  gboolean uncertain = FALSE;
  gchar* guess = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
  gchar* mime = guess ? g_content_type_get_mime_type(guess) : nullptr;
  if (mime && !uncertain && g_strcmp0(mime, "application/octet-stream") != 0) f.media_type = mime;
  g_free(mime);
  g_free(guess);
  // Non-blocking open: a FIFO or a device must not hang the worker.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return f;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
      static_cast<std::uint64_t>(st.st_size) <= limit) {
    std::string bytes;
    char buf[65536];
    bool ok = true;
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      bytes.append(buf, static_cast<size_t>(n));
      if (bytes.size() > limit) {  // it grew while we read
        ok = false;
        break;
      }
    }
    if (ok) f.content = std::move(bytes);
  }
  close(fd);
  return f;
}

}  // namespace

// File drops: WebKitGTK gives the page a file drop as an address list without the
// files, so the window takes drops that carry "text/uri-list" itself and hands the
// page the files it reads. Other drops (plain text) go to the page as usual.
gboolean GtkNativeWindow::on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time,
                                       gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  bool has_uris = false;
  for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next)
    if (GDK_POINTER_TO_ATOM(l->data) == uri_list) has_uris = true;
  if (!has_uris) return FALSE;
  if (w->drop_) {  // an earlier drop that never got its data
    gtk_drag_finish(w->drop_->ctx, FALSE, FALSE, w->drop_->time);
    g_object_unref(w->drop_->ctx);
    w->drop_.reset();
  }
  PendingDrop d;
  d.ctx = GDK_DRAG_CONTEXT(g_object_ref(ctx));
  d.time = time;
  GtkTargetList* text_targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(text_targets, 0);
  d.text_target = gtk_drag_dest_find_target(widget, ctx, text_targets);
  gtk_target_list_unref(text_targets);
  d.want_text = d.text_target != GDK_NONE;
  GdkAtom text_target = d.text_target;
  bool want_text = d.want_text;
  w->drop_ = std::move(d);
  gtk_drag_get_data(widget, ctx, uri_list, time);
  if (want_text) gtk_drag_get_data(widget, ctx, text_target, time);
  return TRUE;  // WebKit never sees this drop, so it cannot act on it either
}

void GtkNativeWindow::on_drag_data_received(GtkWidget* widget, GdkDragContext* ctx, gint, gint,
                                            GtkSelectionData* data, guint, guint, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  if (!w->drop_ || w->drop_->ctx != ctx) return;
  auto& d = *w->drop_;
  GdkAtom target = gtk_selection_data_get_target(data);
  if (d.want_uris && target == gdk_atom_intern_static_string("text/uri-list")) {
    d.want_uris = false;
    gchar** uris = gtk_selection_data_get_uris(data);
    for (gchar** u = uris; u && *u; ++u) d.uris.emplace_back(*u);
    g_strfreev(uris);
  } else if (d.want_text && target == d.text_target) {
    d.want_text = false;
    guchar* text = gtk_selection_data_get_text(data);
    if (text) d.text = reinterpret_cast<char*>(text);
    g_free(text);
  } else {
    return;
  }
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  if (!d.want_uris && !d.want_text) w->finish_drop();
}

void GtkNativeWindow::finish_drop() {
  PendingDrop d = std::move(*drop_);
  drop_.reset();
  gtk_drag_finish(d.ctx, TRUE, FALSE, d.time);
  g_object_unref(d.ctx);
  std::vector<std::string> paths;
  for (const auto& u : d.uris)
    if (auto p = local_path(u)) paths.push_back(std::move(*p));
  App* app = &backend_->app();
  app->spawn_blocking([app, id = id_, paths = std::move(paths), text = std::move(d.text)]() mutable {
    FileDrop drop;
    drop.text = std::move(text);
    // A drop of many files reads no more than a few of the largest would be.
    std::size_t budget = 4 * kMaxDropFileBytes;
    for (const auto& p : paths) {
      drop.files.push_back(read_dropped_file(p, std::min(budget, kMaxDropFileBytes)));
      if (drop.files.back().content) budget -= drop.files.back().content->size();
    }
    app->run_on_main([id, drop = std::move(drop)](App& a) { handle_file_drop(a, id, drop); });
  });
}

// ---------------------------------------------------------------------------

GtkNativeTray::GtkNativeTray(GtkBackend* backend, const TrayOptions& opts, const std::string& icon_dir,
                             const std::string& icon_name)
    : backend_(backend), id_(opts.id) {
  indicator_ = APP_INDICATOR(g_object_new(orv_indicator_get_type(), "id", opts.id.c_str(), "category",
                                          "ApplicationStatus", "icon-name", icon_name.c_str(), "icon-theme-path",
                                          icon_dir.c_str(), nullptr));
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

// GDK writes the program name (now the application id) as the X client leader's
// WM_COMMAND, the command a session manager restarts a program with: it gets the
// executable instead.
void restore_command_of_client_leader() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  GdkWindow* leader = gdk_display_get_default_group(display);
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (!leader || n <= 0) return;
  exe[n] = '\0';
  char* argv[] = {exe};
  XSetCommand(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(leader), argv, 1);
}

}  // namespace

Result<std::shared_ptr<Backend>> make_gtk_backend(const Identity& identity) {
  // Named after the application id before GTK starts: both halves of WM_CLASS (and
  // the Wayland app id) come from it, and panels match windows to the desktop entry
  // of that name by them.
  if (!identity.identifier.empty()) g_set_prgname(identity.identifier.c_str());
  if (!identity.product_name.empty()) g_set_application_name(identity.product_name.c_str());
  // GTK's option parsing sets the class to the program name capitalised: ours goes in
  // after it and before the display opens (its leader window carries the class too).
  gtk_parse_args(nullptr, nullptr);
  if (!identity.identifier.empty()) gdk_set_program_class(identity.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
  if (!identity.identifier.empty()) {
    gtk_window_set_default_icon_name(identity.identifier.c_str());
    restore_command_of_client_leader();
  }
  return std::shared_ptr<Backend>(std::make_shared<GtkBackend>());
}

void set_navigation_observer(NavigationObserver observer) { navigation_observer() = std::move(observer); }

}  // namespace orv::desktop
