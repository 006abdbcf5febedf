// The GTK backend object: the web context and its scheme handler, the main loop and
// the signals that end it, and the windows it made. Main thread, except wake().
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "desktop/app.h"
#include "desktop/backend.h"

namespace orv::desktop {

class GtkNativeWindow;

class GtkBackend : public Backend {
 public:
  GtkBackend();

  void attach(App& app) override;
  void wake() override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  int run_loop() override;
  void quit(int code) override;
  Result<std::unique_ptr<NativeWindow>> create_window(std::uint64_t id, const WindowOptions& opts) override;
  // The tray and its icon files (gtk_tray.cpp).
  Result<std::unique_ptr<NativeTray>> create_tray(const TrayOptions& opts) override;

  bool tray_available() const override { return tray_host_; }

  // The desktop's single-instance rule, as GApplication keeps it: the first copy
  // in a desktop (D-Bus) session owns the application id there. When another copy
  // owns it, that copy is asked to show its window and handed_over() turns true.
  void claim_application_id(const std::string& id);
  bool handed_over() const { return handed_over_; }

  void open_url(const std::string& url, OpenUrlDone done) override;

  App& app() { return *app_; }
  WebKitWebContext* context() { return context_; }
  bool automation() const { return automation_; }
#ifdef ORVELLA_TEST_BUILD
  bool trace_load() const { return trace_load_; }
#endif
  void forget(std::uint64_t id) { windows_.erase(id); }
  GtkNativeWindow* window(std::uint64_t id) {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second;
  }

 private:
  GDBusConnection* session_bus_ = nullptr;

  static bool detect_tray_host();  // gtk_tray.cpp
  static gboolean on_stop_signal(gpointer self);
  static void on_activate(GApplication*, gpointer self);
  static gboolean on_wake(gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* req, gpointer self);
#ifdef ORVELLA_TEST_BUILD
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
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
  GApplication* unique_ = nullptr;  // held for the program's life
  bool handed_over_ = false;
#ifdef ORVELLA_TEST_BUILD
  bool trace_load_ = false;
#endif
  std::map<std::uint64_t, GtkNativeWindow*> windows_;
};

}  // namespace orv::desktop
