#include "desktop/gtk/gtk_backend.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "core/file_io.h"
#include "core/spawn.h"
#include "desktop/config.h"
#include "desktop/gtk/glib_text.h"
#include "desktop/gtk/gtk_backend_impl.h"
#include "desktop/gtk/gtk_window.h"
#include "orvella_config.h"

namespace orv::desktop {

namespace {

// How long xdg-open has to fail before it counts as having started a browser.
constexpr std::chrono::milliseconds kOpenerStartGrace{3000};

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

// GDK writes the program name (set to the application id) as the X client leader's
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

GtkBackend::GtkBackend() : main_(std::this_thread::get_id()) {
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

void GtkBackend::attach(App& app) {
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
    // Made here, before WebKit makes them with its own modes (0755): the page's
    // storage (and the data folder, on a first start) is the user's alone. These are
    // the folders WebKit makes in its data folder, at start or at the page's first
    // use of storage; whatever it makes deeper lies inside them.
    (void)make_private_dirs(base);
    for (const char* own : {"storage", "localstorage", "databases"}) (void)make_private_dirs(base + "/" + own);
    (void)make_private_dirs(cache);
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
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

void GtkBackend::wake() {
  if (wake_pending_.exchange(true)) return;
  g_idle_add_full(G_PRIORITY_DEFAULT, &GtkBackend::on_wake, this, nullptr);
}

int GtkBackend::run_loop() {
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

void GtkBackend::quit(int code) {
  if (quit_requested_) return;
  quit_requested_ = true;
  exit_code_ = code;
  if (running_) gtk_main_quit();
}

Result<std::unique_ptr<NativeWindow>> GtkBackend::create_window(std::uint64_t id, const WindowOptions& opts) {
  auto w = std::make_unique<GtkNativeWindow>(this, id, opts);
  windows_[id] = w.get();
  return std::unique_ptr<NativeWindow>(std::move(w));
}

void GtkBackend::open_url(const std::string& url, OpenUrlDone done) {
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

gboolean GtkBackend::on_stop_signal(gpointer self) {
  static_cast<GtkBackend*>(self)->quit(0);
  return G_SOURCE_CONTINUE;
}

gboolean GtkBackend::on_wake(gpointer self) {
  auto* b = static_cast<GtkBackend*>(self);
  b->wake_pending_ = false;
  drain_main_queue(*b->app_);
  return G_SOURCE_REMOVE;
}

void GtkBackend::on_scheme_request(WebKitURISchemeRequest* req, gpointer self) {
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
WebKitWebView* GtkBackend::on_create_web_view(WebKitAutomationSession*, gpointer self) {
  auto* b = static_cast<GtkBackend*>(self);
  GtkNativeWindow* first = nullptr;
  for (auto& [id, w] : b->windows_) {
    if (w->label() == "main") return w->view();
    if (!first) first = w;
  }
  return first ? first->view() : nullptr;
}

void GtkBackend::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "orvella");
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(config::version, "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkBackend::on_create_web_view), self);
}
#endif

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
  auto backend = std::make_shared<GtkBackend>();
  if (!identity.identifier.empty()) backend->claim_application_id(identity.identifier);
  return std::shared_ptr<Backend>(std::move(backend));
}

bool handed_over_to_running_copy(const Backend& backend) {
  const auto* gtk = dynamic_cast<const GtkBackend*>(&backend);
  return gtk && gtk->handed_over();
}

void GtkBackend::claim_application_id(const std::string& id) {
  if (!g_application_id_is_valid(id.c_str())) return;
  unique_ = g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* err = nullptr;
  // Registration fails without a session bus: this copy then runs on its own.
  if (!g_application_register(unique_, nullptr, &err)) {
    g_clear_error(&err);
    return;
  }
  if (!g_application_get_is_remote(unique_)) {
    g_signal_connect(unique_, "activate", G_CALLBACK(&GtkBackend::on_activate), this);
    return;
  }
  g_application_activate(unique_);  // a message to the running copy, sent without waiting for it
  if (GDBusConnection* bus = g_application_get_dbus_connection(unique_))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  handed_over_ = true;
}

// Another launch in this session: the running copy shows its window instead.
void GtkBackend::on_activate(GApplication*, gpointer self) {
  auto* b = static_cast<GtkBackend*>(self);
  if (!b->app_ || b->app_->context().windows.empty()) return;
  if (auto w = b->app_->get_window(b->app_->context().windows.front().label)) {
    (void)w->show();
    (void)w->focus();
  }
}

}  // namespace orv::desktop
