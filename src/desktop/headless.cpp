/*
 * Implements the screenless test backend. create_window and create_tray keep one record per native
 * object inside the backend and hand out thin native objects that write into that record, each
 * first checking the injected failure map. The main queue runs only through pump(), which clears
 * the wake flag and then drains; pump_until and run_loop sleep on the condition variable until
 * wake() or quit() rouses them. The test-facing helpers (invoke, click_menu, request_close, drop)
 * call the App's handlers as a native side would, then pump so that replies already queued land
 * before they return.
 */
#include "desktop/headless.h"

#include <chrono>

namespace orv::desktop {

class HeadlessNativeWindow : public NativeWindow {
 public:
  HeadlessNativeWindow(HeadlessBackend* b, HeadlessWindow* rec) : b_(b), rec_(rec) {}
  // The record is only marked closed, not freed: windows_ owns it, so window(label) still finds it
  // after the App has dropped its native window.
  ~HeadlessNativeWindow() override {
    rec_->alive = false;
    rec_->visible = false;
  }
  Result<void> show() override {
    // A failure injected with fail() returns its text and leaves the record untouched; the same
    // pattern guards every operation that has a HeadlessOp.
    if (auto f = b_->failure(HeadlessOp::Show)) return Error{*f};
    rec_->visible = true;
    return {};
  }
  Result<void> hide() override {
    if (auto f = b_->failure(HeadlessOp::Hide)) return Error{*f};
    rec_->visible = false;
    return {};
  }
  Result<void> focus() override {
    if (auto f = b_->failure(HeadlessOp::Focus)) return Error{*f};
    ++rec_->focus_count;
    return {};
  }
  Result<bool> is_visible() override {
    if (auto f = b_->failure(HeadlessOp::IsVisible)) return Error{*f};
    return rec_->visible;
  }
  // Delivery and dragging have no HeadlessOp, so they cannot be made to fail; events pile up in
  // arrival order, tagged with the window's label.
  void deliver(const std::string& event, const std::string& payload_json) override {
    rec_->events.push_back(Event{event, payload_json, rec_->options.label, {}});
  }
  Result<void> start_dragging() override {
    ++rec_->drag_count;
    return {};
  }

 private:
  HeadlessBackend* b_;
  HeadlessWindow* rec_;
};

class HeadlessNativeTray : public NativeTray {
 public:
  HeadlessNativeTray(HeadlessBackend* b, HeadlessTray* rec) : b_(b), rec_(rec) {}
  Result<void> set_title(const std::string& title) override {
    if (auto f = b_->failure(HeadlessOp::SetTitle)) return Error{*f};
    rec_->title = title;
    return {};
  }
  Result<void> set_tooltip(const std::string& tooltip) override {
    if (auto f = b_->failure(HeadlessOp::SetTooltip)) return Error{*f};
    rec_->tooltip = tooltip;
    return {};
  }

 private:
  HeadlessBackend* b_;
  HeadlessTray* rec_;
};

HeadlessBackend::HeadlessBackend() : main_(std::this_thread::get_id()) {}
HeadlessBackend::~HeadlessBackend() = default;

void HeadlessBackend::attach(App& app) { app_ = &app; }

// The flag is set under the lock so that a waiter testing woken_ cannot miss it; the notify comes
// after the lock is released.
void HeadlessBackend::wake() {
  {
    std::lock_guard lock(mu_);
    woken_ = true;
  }
  cv_.notify_all();
}

bool HeadlessBackend::on_main_thread() const { return std::this_thread::get_id() == main_; }

// woken_ is cleared before draining, so work posted during the drain sets it again and the next
// wait returns at once instead of sleeping on a non-empty queue.
void HeadlessBackend::pump() {
  {
    std::lock_guard lock(mu_);
    woken_ = false;
  }
  drain_main_queue(*app_);
}

bool HeadlessBackend::pump_until(const std::function<bool()>& pred) {
  // A guard against a hung test, far beyond any wait a passing test makes.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    pump();
    if (pred()) return true;
    std::unique_lock lock(mu_);
    // A wake loops back to pump and test again; at the deadline the predicate gets one last check
    // without pumping.
    if (!cv_.wait_until(lock, deadline, [this] { return woken_; })) return pred();
  }
}

int HeadlessBackend::run_loop() {
  for (;;) {
    pump();
    std::unique_lock lock(mu_);
    if (exit_code_) return *exit_code_;
    cv_.wait(lock, [this] { return woken_ || exit_code_.has_value(); });
    // When work was posted alongside quit(), the loop pumps once more, and the check above returns
    // the code afterwards.
    if (exit_code_ && !woken_) return *exit_code_;
  }
}

void HeadlessBackend::quit(int code) {
  {
    std::lock_guard lock(mu_);
    // Only the first quit counts; later codes are ignored.
    if (!exit_code_) exit_code_ = code;
  }
  cv_.notify_all();
}

std::optional<int> HeadlessBackend::exit_code() const {
  std::lock_guard lock(mu_);
  return exit_code_;
}

void HeadlessBackend::fail(HeadlessOp op, std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  if (text)
    failures_[op] = *text;
  else
    failures_.erase(op);
}

std::optional<std::string> HeadlessBackend::failure(HeadlessOp op) const {
  std::lock_guard lock(mu_);
  auto it = failures_.find(op);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

Result<std::unique_ptr<NativeWindow>> HeadlessBackend::create_window(std::uint64_t id, const WindowOptions& opts) {
  if (auto f = failure(HeadlessOp::CreateWindow)) return Error{*f};
  auto rec = std::make_unique<HeadlessWindow>();
  rec->id = id;
  rec->options = opts;
  rec->visible = opts.visible;
  // A window created visible and focused counts one focus, as though focus() had succeeded.
  if (opts.visible && opts.focused) rec->focus_count = 1;
  // The raw pointer stays valid for the backend's lifetime, because records are never removed from
  // windows_.
  auto* raw = rec.get();
  windows_.push_back(std::move(rec));
  return std::unique_ptr<NativeWindow>(new HeadlessNativeWindow(this, raw));
}

Result<std::unique_ptr<NativeTray>> HeadlessBackend::create_tray(const TrayOptions& opts) {
  if (auto f = failure(HeadlessOp::CreateTray)) return Error{*f};
  auto rec = std::make_unique<HeadlessTray>();
  rec->options = opts;
  rec->title = opts.title;
  rec->tooltip = opts.tooltip;
  auto* raw = rec.get();
  trays_[opts.id] = std::move(rec);
  // tray_order_ keeps creation order so that click_menu can default to the first tray.
  tray_order_.push_back(opts.id);
  return std::unique_ptr<NativeTray>(new HeadlessNativeTray(this, raw));
}

void HeadlessBackend::open_url(const std::string& url, OpenUrlDone done) {
  // done is called before open_url returns, with the injected error or with success; a failed URL
  // is not recorded.
  if (auto f = failure(HeadlessOp::OpenUrl)) return done(Error{*f});
  opened_urls_.push_back(url);
  done({});
}

HeadlessWindow* HeadlessBackend::window(const std::string& label) {
  // The first live window with that label wins; failing that, the last closed one. For example,
  // "main" opened, closed and reopened gives the second record.
  HeadlessWindow* last = nullptr;
  for (auto& w : windows_) {
    if (w->options.label != label) continue;
    if (w->alive) return w.get();
    last = w.get();
  }
  return last;
}

HeadlessTray* HeadlessBackend::tray(const std::string& id) {
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second.get();
}

std::shared_ptr<PageResult> HeadlessBackend::page_message(const std::string& label, PageMessage msg) {
  // A zero window_id is filled from the live window with that label; with none alive it stays 0.
  if (msg.window_id == 0) {
    HeadlessWindow* w = window(label);
    if (w && w->alive) msg.window_id = w->id;
  }
  auto result = std::make_shared<PageResult>();
  // The answer may come later from work posted to the queue; the shared result lets the test wait
  // on answered with pump_until.
  handle_page_message(*app_, std::move(msg), [result](bool ok, const std::string& text) {
    result->answered = true;
    result->ok = ok;
    result->text = text;
  });
  pump();
  return result;
}

std::shared_ptr<PageResult> HeadlessBackend::invoke(const std::string& label, const std::string& name,
                                                    const std::string& args_json) {
  PageMessage m;
  // The message is addressed as the app's own index page would send it.
  m.document_uri = std::string(kPageOrigin) + "/index.html";
  m.request = InvokeRequest{name, args_json};
  return page_message(label, std::move(m));
}

std::shared_ptr<PageResult> HeadlessBackend::invoke_raw(const std::string& label, const std::string& name) {
  PageMessage m;
  m.document_uri = std::string(kPageOrigin) + "/index.html";
  m.request = InvokeRequest{name, RawBytes{}};
  return page_message(label, std::move(m));
}

void HeadlessBackend::click_menu(const std::string& item_id, const std::string& tray_id) {
  std::string id = tray_id;
  // An empty id picks the first tray created; with no trays the id stays empty.
  if (id.empty() && !tray_order_.empty()) id = tray_order_.front();
  handle_menu_click(*app_, id, item_id);
  pump();
}

bool HeadlessBackend::request_close(const std::string& label) {
  HeadlessWindow* w = window(label);
  if (!w || !w->alive) return false;
  // The destroy is reported only when the App lets the window close, as the native side would
  // after closing it.
  bool closes = handle_close_request(*app_, w->id);
  if (closes) handle_window_destroyed(*app_, w->id);
  pump();
  return closes;
}

void HeadlessBackend::drop(const std::string& label, const FileDrop& d) {
  HeadlessWindow* w = window(label);
  // Drops on an unknown or closed window are ignored, with no pump.
  if (!w || !w->alive) return;
  handle_file_drop(*app_, w->id, d);
  pump();
}

}  // namespace orv::desktop
