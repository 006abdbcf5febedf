// Our desktop application framework: the one interface the application shell is
// written against. Two backends implement the native side: GTK 3 + WebKitGTK +
// AppIndicator (desktop/gtk, target orv_desktop_gtk) and a headless one that tests
// drive (desktop/headless.h). Nothing in this header depends on GTK.
//
// Threads. One thread is the main thread: the one that runs App::run (or, under the
// headless backend, the test's thread that pumps). Window, tray and menu operations
// and the command handler run there. The operations marked "any thread" hand their
// work to the main loop and never wait for it. Everything the framework delivers to
// pages (command replies, events) goes through one FIFO queue on the main loop, so
// pages see it in the order it was sent.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/result.h"

namespace orv::desktop {

class App;
class Backend;
struct AppCore;
struct CoreAccess;

// ---------------------------------------------------------------------------
// Configuration compiled into the program (the page assets: desktop/config.h).

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
};

// Options of a page window. Sizes are inner sizes in logical pixels.
struct WindowOptions {
  std::string label;               // unique among open windows, e.g. "main"
  std::string url = "index.html";  // path (and query) of the app's own page
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;  // 0 and 0: no minimum size
  int min_height = 0;
  bool visible = true;  // on screen as soon as it is created
  bool focused = true;  // takes the focus when shown at creation
  bool resizable = true;
  bool decorations = true;  // title bar and border
  bool always_on_top = false;
  bool all_workspaces = false;  // shown on every workspace
  bool skip_taskbar = false;
};

// Page operations (the bridge object's methods) that a window's page may use.
// listen covers unlisten and the delivery of events to that page at all: a window
// without it receives no events. The program's own commands go through invoke.
enum class PageOp { invoke, listen, emit_to, open_url, start_dragging };

// The bridge's name of the operation: "invoke", "listen", "emitTo", "openUrl", "startDragging".
std::string_view page_op_name(PageOp op);

// Which windows (by label) may use which page operations. Anything not listed is refused.
struct Grant {
  std::vector<std::string> windows;
  std::vector<PageOp> operations;
};

// One embedded page asset, stored Brotli-compressed.
struct Asset {
  std::string_view path;  // as the page requests it, e.g. "/index.html"
  std::string_view mime;  // Content-Type to serve, e.g. "text/html; charset=utf-8"
  std::span<const unsigned char> brotli;
  std::size_t plain_size = 0;
};

struct Context {
  Identity identity;                   // the identifier also names WebKit's data directories
  std::vector<WindowOptions> windows;  // created (in order) at start, before the setup hook
  std::string csp;                     // content-security policy of every page served
  std::vector<Grant> grants;
  std::span<const Asset> assets;
  std::vector<std::string> script_digests;      // "'sha256-…'" per script asset
  std::vector<unsigned char> window_icon_rgba;  // square, 8-bit RGBA; may be empty
  int window_icon_size = 0;
};

// ---------------------------------------------------------------------------
// Plugins.

struct Plugin {
  std::string name;
};

// Opens web addresses from the page (the "openUrl" page operation) in the system
// browser; only http, https, mailto and tel addresses are opened.
Plugin opener_plugin();

// ---------------------------------------------------------------------------
// Commands from pages.

// Arguments the page sent as raw bytes instead of JSON. No command takes them, so
// only the fact travels: every argument a command reads is refused.
struct RawBytes {
  bool operator==(const RawBytes&) const = default;
};

// A command's arguments: JSON text (any JSON value), or raw bytes.
using CommandArgs = std::variant<std::string, RawBytes>;

struct Invocation {
  std::string name;                      // as the page sent it
  std::string window;                    // label of the calling window
  CommandArgs args = std::string("{}");  // as the page sent them
};

// The answer to one command. Copies share one call; the first answer wins and later
// ones return false and do nothing. May be answered from any thread at any later
// time: the answer reaches the page through the main loop. A call whose last copy is
// dropped unanswered is answered with an error, so a page promise never hangs.
class Reply {
 public:
  // json_text: one compact JSON value (written by the caller's JSON writer).
  bool ok(std::string json_text) const;
  // A plain-text error; the page's promise rejects with exactly this string.
  bool error(std::string text) const;
  bool answered() const;

  struct Shared;
  explicit Reply(std::shared_ptr<Shared> s) : s_(std::move(s)) {}

 private:
  std::shared_ptr<Shared> s_;
};

// Returns true when the name was recognised (the reply is then answered now or later).
// Returning false leaves the reply untouched; the framework then rejects the call with
// "Command {name} not found".
using CommandHandler = std::function<bool(App&, const Invocation&, const Reply&)>;

// ---------------------------------------------------------------------------
// Windows.

// A handle to a page window. Main thread only. Operations on a window that has been
// destroyed fail with "window not found: {label}".
class Window {
 public:
  const std::string& label() const { return label_; }
  std::uint64_t id() const { return id_; }

  Result<void> show();
  Result<void> hide();
  Result<void> focus();
  Result<bool> is_visible();
  // Sends one event to this window's page only.
  Result<void> emit(std::string event, std::string payload_json);
  // Hands one event to this window's page now, ahead of everything still queued for
  // the main loop: for a window just made, what the others already have.
  Result<void> emit_first(const std::string& event, const std::string& payload_json);

  Window(App* app, std::uint64_t id, std::string label) : app_(app), id_(id), label_(std::move(label)) {}

 private:
  App* app_;
  std::uint64_t id_;
  std::string label_;
};

enum class WindowEventKind {
  CloseRequested,  // the user asked to close the window; a handler may prevent it
  Destroyed,       // the window is gone; its label is free again
};

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  // Keeps the window (and its page) alive. Only meaningful for CloseRequested.
  void prevent_close() { prevented_ = true; }
  bool close_prevented() const { return prevented_; }

 private:
  WindowEventKind kind_;
  bool prevented_ = false;
};

using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;

// ---------------------------------------------------------------------------
// Events.

struct Event {
  std::string name;
  std::string payload_json = "null";
  std::string target;  // label it was sent to; empty when sent to every window
  std::string source;  // label of the page that emitted it; empty when the program did
};

using EventListener = std::function<void(App&, const Event&)>;

// The outcome of opening an address in the browser.
using OpenUrlDone = std::function<void(Result<void>)>;

// ---------------------------------------------------------------------------
// Tray.

struct MenuItem {
  std::string id;  // empty for a separator
  std::string text;
  bool separator = false;
  bool enabled = true;

  static MenuItem item(std::string id, std::string text) {
    return MenuItem{std::move(id), std::move(text), false, true};
  }
  static MenuItem separator_item() { return MenuItem{{}, {}, true, true}; }
};

struct TrayOptions {
  std::string id;                       // found again with App::tray_by_id
  std::vector<unsigned char> icon_png;  // a PNG image
  bool icon_template = false;           // monochrome icon the panel may tint
  // A one-colour SVG (its shapes filled with currentColor, its default colour set by
  // a ".ColorScheme-Text" rule) shown as a symbolic icon that panels recolour; panels
  // that do not see it in a light or dark colour to suit the desktop. Used instead of
  // icon_png when set.
  std::string icon_svg;
  std::string title;  // text beside the icon
  std::string tooltip;
  std::vector<MenuItem> menu;
  // Called on the main thread with the clicked item's id.
  std::function<void(App&, const std::string& item_id)> on_menu;
};

// A handle to a tray icon. Main thread only.
class Tray {
 public:
  const std::string& id() const { return id_; }
  Result<void> set_title(std::string title);
  Result<void> set_tooltip(std::string tooltip);

  Tray(App* app, std::string id) : app_(app), id_(std::move(id)) {}

 private:
  App* app_;
  std::string id_;
};

// ---------------------------------------------------------------------------
// Managed state by type (thread-safe). Each type is registered once.

class StateRegistry {
 public:
  // False (and the value is dropped) when a value of this type is already managed.
  template <class T>
  bool manage(T value) {
    std::lock_guard lock(mu_);
    auto [it, inserted] = items_.try_emplace(std::type_index(typeid(T)));
    if (inserted) it->second = std::make_shared<T>(std::move(value));
    return inserted;
  }
  // Null when not managed. The pointer stays valid for the registry's life.
  template <class T>
  T* try_get() const {
    std::lock_guard lock(mu_);
    auto it = items_.find(std::type_index(typeid(T)));
    return it == items_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> items_;
};

// "state not managed for field `{field}` on command `{command}`. You must call
// `.manage()` before using this command"
std::string state_not_managed_text(std::string_view field, std::string_view command);

// ---------------------------------------------------------------------------
// Setup.

// Runs once on the main thread after the configured windows exist. An error ends the
// start: run() prints "Failed to setup app: error encountered during setup hook: {error}".
using SetupHook = std::function<Result<void>(App&)>;

// ---------------------------------------------------------------------------
// Building and running.

class Builder {
 public:
  Builder();
  Builder& plugin(Plugin p);
  template <class T>
  Builder& manage(T value) {
    states_->manage<T>(std::move(value));
    return *this;
  }
  Builder& on_command(CommandHandler h);
  Builder& setup(SetupHook h);
  Builder& on_window_event(WindowEventHandler h);  // may be called more than once
  Builder& blocking_threads(unsigned n);           // size of the blocking pool (default 4)

  // Fails with a text when the context is unusable (a window without a label, two
  // windows with one label, a page without assets).
  Result<std::unique_ptr<App>> build(Context ctx, std::shared_ptr<Backend> backend);

 private:
  std::shared_ptr<StateRegistry> states_;
  std::vector<Plugin> plugins_;
  CommandHandler command_;
  SetupHook setup_;
  std::vector<WindowEventHandler> window_events_;
  unsigned blocking_threads_ = 4;
};

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Creates the configured windows, then calls the setup hook once. Errors:
  // "Failed to setup app: error encountered during setup hook: {hook's error}", or the
  // failure to create a configured window. Main thread.
  Result<void> start();
  // start() unless done, then the main loop until exit(); returns the exit code.
  // A start failure is printed to standard error and gives exit code 1. The shell ends
  // the process with std::exit(run()) rather than unwinding the App.
  int run();

  // Ends the main loop; run() returns `code`. Any thread.
  void exit(int code);

  // --- managed state (any thread)
  template <class T>
  bool manage(T value) {
    return states_->manage<T>(std::move(value));
  }
  template <class T>
  T* try_state() const {
    return states_->try_get<T>();
  }
  // The state, or the "state not managed" text naming the parameter and the command.
  template <class T>
  Result<T*> state(std::string_view field, std::string_view command) const {
    if (T* p = states_->try_get<T>()) return p;
    return Error{state_not_managed_text(field, command)};
  }

  // --- windows (main thread)
  std::optional<Window> get_window(std::string_view label);
  // Fails with the backend's text, or "a window with the label `{label}` already exists".
  Result<Window> create_window(WindowOptions opts);
  std::vector<Window> windows();

  // --- events (any thread; delivered on the main loop, in order). payload_json must
  // be one valid JSON value: the page parses it.
  // To every window's page and to native listeners.
  void emit(std::string event, std::string payload_json = "null");
  // To the pages of the windows labelled `label` (exact match) and to native listeners.
  void emit_to(std::string label, std::string event, std::string payload_json = "null");
  // Native listener for one event name, or for every event when `event` is empty; it
  // also sees events that pages send with emitTo. Returns an id for unlisten.
  std::uint64_t listen(std::string event, EventListener listener);
  void unlisten(std::uint64_t id);

  // --- tray (main thread)
  Result<Tray> create_tray(TrayOptions opts);
  std::optional<Tray> tray_by_id(std::string_view id);
  // False when no status-notifier host was there at start: no tray can reach the
  // program, so the shell must give the user another way in (and out).
  bool tray_available() const;

  // --- paths
  // The XDG data home of this process's environment (desktop/data_home.h): the
  // same rule as the program's data folder. Empty when no home can be found.
  std::optional<std::filesystem::path> data_home() const;

  // --- work
  // Runs `fn` on the main loop, after everything queued before it. Any thread; never waits.
  void run_on_main(std::function<void(App&)> fn);
  bool on_main_thread() const;
  // Runs a long job on the bounded blocking pool; jobs beyond the pool's size wait
  // their turn. Any thread.
  void spawn_blocking(std::function<void()> job);
  // After the main loop has ended: drops the jobs still waiting, waits for the
  // running ones to return, and runs no more. Main thread.
  void end_blocking_jobs();

  // --- opener (main thread): http, https, mailto and tel only; else
  // "url not allowed: {url}". `done` is called once, from any thread, when a browser
  // has been started or none could be (the desktop's opener may take a moment to fail).
  void open_url(std::string_view url, OpenUrlDone done);

  const Context& context() const;
  Backend& backend();

 private:
  friend class Builder;
  friend class Window;
  friend class Tray;
  friend struct AppCore;
  friend struct CoreAccess;
  App() = default;
  std::shared_ptr<StateRegistry> states_;
  std::unique_ptr<AppCore> core_;
};

}  // namespace orv::desktop
