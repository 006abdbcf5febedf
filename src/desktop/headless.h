// A backend without a screen, for tests. The test's thread is the main thread: the
// main queue runs only when the test pumps it. Windows and the tray are records the
// test can read; the test plays the page (invoke, emitTo, …) and the user (menu
// clicks, close requests), and can make native operations fail with a given text.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/backend.h"

namespace orv::desktop {

// Native operations whose failure a test can inject.
enum class HeadlessOp { CreateWindow, Show, Hide, Focus, IsVisible, CreateTray, SetTitle, SetTooltip, OpenUrl };

struct HeadlessWindow {
  std::uint64_t id = 0;
  WindowOptions options;
  bool visible = false;
  bool alive = true;
  int focus_count = 0;        // focus() calls that succeeded
  int drag_count = 0;         // startDragging requests
  std::vector<Event> events;  // events delivered to this page, in order
};

struct HeadlessTray {
  TrayOptions options;  // as created (menu, icon, handler)
  std::string title;    // current
  std::string tooltip;  // current
};

// The outcome of one page message, filled in when the main queue delivers it.
struct PageResult {
  bool answered = false;
  bool ok = false;
  std::string text;  // JSON text when ok, else the error text
};

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  // --- playing the page (each pumps the main queue until idle before returning)
  // Sends a command from the page of window `label` as the bridge would.
  std::shared_ptr<PageResult> invoke(const std::string& label, const std::string& name,
                                     const std::string& args_json = "{}");
  // Sends a command whose arguments the page gave as raw bytes.
  std::shared_ptr<PageResult> invoke_raw(const std::string& label, const std::string& name);
  // Any page message, with its origin, frame and token fields as given.
  std::shared_ptr<PageResult> page_message(const std::string& label, PageMessage msg);

  // --- playing the user
  void click_menu(const std::string& item_id, const std::string& tray_id = "");  // "" = the first tray
  // The window's close button; true when the window closed.
  bool request_close(const std::string& label);
  // Files (and text) dropped on the window, as the native side read them.
  void drop(const std::string& label, const FileDrop& drop);

  // --- failures: while set, the operation fails with `text`; nullopt clears it.
  void fail(HeadlessOp op, std::optional<std::string> text);
  // Whether a status-notifier host is there (default true). Set before build.
  void set_tray_host(bool present) { tray_host_ = present; }

  // --- the main queue
  // Runs queued work until the queue is empty.
  void pump();
  // Pumps, waiting for work posted by other threads, until pred() holds; gives up
  // (returning false) only after a generous guard against hangs, not as a timing check.
  bool pump_until(const std::function<bool()>& pred);

  // --- records (current state; windows stay listed after they close, alive = false)
  HeadlessWindow* window(const std::string& label);  // the live one, else the last closed
  HeadlessTray* tray(const std::string& id);
  std::optional<int> exit_code() const;
  const std::vector<std::string>& opened_urls() const { return opened_urls_; }

  // --- Backend
  void attach(App& app) override;
  void wake() override;
  bool on_main_thread() const override;
  int run_loop() override;
  void quit(int code) override;
  Result<std::unique_ptr<NativeWindow>> create_window(std::uint64_t id, const WindowOptions& opts) override;
  Result<std::unique_ptr<NativeTray>> create_tray(const TrayOptions& opts) override;
  bool tray_available() const override { return tray_host_; }
  void open_url(const std::string& url, OpenUrlDone done) override;

  std::optional<std::string> failure(HeadlessOp op) const;  // for the native records

 private:
  friend class HeadlessNativeWindow;
  friend class HeadlessNativeTray;
  App* app_ = nullptr;
  std::thread::id main_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
  std::optional<int> exit_code_;
  bool tray_host_ = true;
  std::map<HeadlessOp, std::string> failures_;
  std::vector<std::unique_ptr<HeadlessWindow>> windows_;
  std::map<std::string, std::unique_ptr<HeadlessTray>> trays_;
  std::vector<std::string> tray_order_;
  std::vector<std::string> opened_urls_;
};

}  // namespace orv::desktop
