/*
 * Implements the framework declared in desktop/app.h. Builder::build checks the Context, then
 * fills one AppCore that holds the windows, trays, native listeners, the blocking pool and a
 * shared MainQueue. The backend calls the free entry points (page messages, close requests, window
 * destruction, menu clicks, file drops), reaching the core through CoreAccess. Page requests are
 * checked for origin, frame, token and grant before they are dispatched. Replies and events are
 * posted to the MainQueue, so pages receive them in FIFO order.
 */
#include "desktop/app.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <variant>

#include "core/json.h"
#include "desktop/backend.h"
#include "desktop/blocking_pool.h"
#include "desktop/data_home.h"
#include "desktop/main_queue.h"

namespace orv::desktop {

// State shared by every copy of one Reply. The queue is held weakly, so an answer given after the
// queue is gone posts nothing, yet send still reports that it took the answer.
struct Reply::Shared {
  std::atomic<bool> answered{false};
  std::weak_ptr<MainQueue> queue;
  PageAnswer answer;
  std::string name;

  // exchange returns the previous flag, so only the first caller across all threads posts. The
  // callback is copied into the task, so the task does not depend on this Shared staying alive.
  bool send(bool ok, std::string text) {
    if (answered.exchange(true)) return false;
    if (auto q = queue.lock()) {
      q->post([answer = answer, ok, text = std::move(text)]() mutable { answer(ok, std::move(text)); });
    }
    return true;
  }

  // Runs when the last Reply copy is dropped. An unanswered call gets an error that names the
  // command, so the page's promise settles.
  ~Shared() {
    if (!answered.load()) send(false, "command " + name + " ended without a reply");
  }
};

bool Reply::ok(std::string json_text) const { return s_->send(true, std::move(json_text)); }
bool Reply::error(std::string text) const { return s_->send(false, std::move(text)); }
bool Reply::answered() const { return s_->answered.load(); }

// ---------------------------------------------------------------------------

struct WindowSlot {
  // Kept beside the native window so grant checks and event targeting can compare labels without
  // asking the backend.
  std::string label;
  std::unique_ptr<NativeWindow> native;
};

struct TraySlot {
  std::unique_ptr<NativeTray> native;
  std::function<void(App&, const std::string&)> on_menu;
};

// All mutable state of one App. Only the listeners have a mutex; windows and trays are unguarded
// and are used from the operations the header marks main-thread.
struct AppCore {
  App* app = nullptr;
  Context ctx;
  std::shared_ptr<Backend> backend;
  std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
  std::vector<Plugin> plugins;
  CommandHandler command;
  SetupHook setup;
  std::vector<WindowEventHandler> window_events;
  std::unique_ptr<BlockingPool> pool;

  bool started = false;
  std::string start_error;  // a failed start stays failed
  // Ids start at 1 and are never reused, so a Window handle to a destroyed window never reaches a
  // later window.
  std::uint64_t next_window = 1;
  std::map<std::uint64_t, WindowSlot> windows;
  std::map<std::string, TraySlot, std::less<>> trays;

  std::mutex listeners_mu;
  std::uint64_t next_listener = 1;
  // Keyed by the id that listen returns. An empty event name matches every event.
  std::map<std::uint64_t, std::pair<std::string, EventListener>> listeners;

  bool has_plugin(std::string_view name) const {
    return std::any_of(plugins.begin(), plugins.end(), [&](const Plugin& p) { return p.name == name; });
  }

  // A single Grant must list both the label and the operation. For example, with {["main"],
  // [invoke]} and {["main","about"], [listen]}, "main" may invoke and listen, while "about" may
  // only listen.
  bool granted(const std::string& label, PageOp op) const {
    for (const auto& g : ctx.grants) {
      bool w = std::find(g.windows.begin(), g.windows.end(), label) != g.windows.end();
      bool o = std::find(g.operations.begin(), g.operations.end(), op) != g.operations.end();
      if (w && o) return true;
    }
    return false;
  }

  WindowSlot* slot(std::uint64_t id) {
    auto it = windows.find(id);
    return it == windows.end() ? nullptr : &it->second;
  }

  // On the main loop: hand an event to the targeted pages, then to native listeners.
  void deliver(const Event& ev) {
    // An empty target means every window. Windows without the listen grant get no events at all.
    std::vector<NativeWindow*> targets;
    for (auto& [id, w] : windows) {
      if (!ev.target.empty() && w.label != ev.target) continue;
      if (!granted(w.label, PageOp::listen)) continue;
      targets.push_back(w.native.get());
    }
    for (auto* n : targets) n->deliver(ev.name, ev.payload_json);
    // Listeners are copied under the lock and called after it is released, so a listener can call
    // listen or unlisten without deadlocking on the non-recursive mutex.
    std::vector<EventListener> fns;
    {
      std::lock_guard lock(listeners_mu);
      for (auto& [id, l] : listeners)
        if (l.first.empty() || l.first == ev.name) fns.push_back(l.second);
    }
    for (auto& fn : fns) fn(*app, ev);
  }

  void post_event(Event ev) {
    // Delivery is queued, not immediate, so events keep their FIFO order with command replies.
    queue->post([this, ev = std::move(ev)] { deliver(ev); });
  }
};

std::string state_not_managed_text(std::string_view field, std::string_view command) {
  std::string s = "state not managed for field `";
  s += field;
  s += "` on command `";
  s += command;
  s += "`. You must call `.manage()` before using this command";
  return s;
}

Plugin opener_plugin() { return Plugin{"opener"}; }

std::string_view page_op_name(PageOp op) {
  switch (op) {
    case PageOp::invoke:
      return "invoke";
    case PageOp::listen:
      return "listen";
    case PageOp::emit_to:
      return "emitTo";
    case PageOp::open_url:
      return "openUrl";
    case PageOp::start_dragging:
      return "startDragging";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

namespace {

// Merges the lambdas into one visitor for std::visit.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The operation a window must be granted for the request; none for an unknown kind.
std::optional<PageOp> operation_of(const PageRequest& request) {
  return std::visit(Overloaded{
                        [](const InvokeRequest&) -> std::optional<PageOp> { return PageOp::invoke; },
                        [](const EmitToRequest&) -> std::optional<PageOp> { return PageOp::emit_to; },
                        [](const OpenUrlRequest&) -> std::optional<PageOp> { return PageOp::open_url; },
                        [](const StartDraggingRequest&) -> std::optional<PageOp> { return PageOp::start_dragging; },
                        [](const UnknownRequest&) -> std::optional<PageOp> { return std::nullopt; },
                    },
                    request);
}

}  // namespace

// After the origin prefix the URI must end or continue with '/'. For origin O, O+"/index.html"
// passes and O+"x" fails.
bool is_own_page(std::string_view uri) {
  std::string_view origin = kPageOrigin;
  if (uri.substr(0, origin.size()) != origin) return false;
  return uri.size() == origin.size() || uri[origin.size()] == '/';
}

bool opener_allows(std::string_view url) {
  std::string lower;
  for (char c : url.substr(0, 8)) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  for (std::string_view p : {"http://", "https://", "mailto:", "tel:"})
    if (std::string_view(lower).substr(0, p.size()) == p) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Builder

Builder::Builder() : states_(std::make_shared<StateRegistry>()) {}

Builder& Builder::plugin(Plugin p) {
  plugins_.push_back(std::move(p));
  return *this;
}
// on_command and setup replace any earlier handler; on_window_event and plugin append.
Builder& Builder::on_command(CommandHandler h) {
  command_ = std::move(h);
  return *this;
}
Builder& Builder::setup(SetupHook h) {
  setup_ = std::move(h);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler h) {
  window_events_.push_back(std::move(h));
  return *this;
}
Builder& Builder::blocking_threads(unsigned n) {
  blocking_threads_ = n;
  return *this;
}

// Everything is validated before the App exists. Labels must be non-empty and unique, and assets
// are required only when some window is configured. The handlers are copied, so the Builder can
// build again, and every App built from it shares the same StateRegistry.
Result<std::unique_ptr<App>> Builder::build(Context ctx, std::shared_ptr<Backend> backend) {
  if (!backend) return Error{"no desktop backend"};
  std::vector<std::string> labels;
  for (const auto& w : ctx.windows) {
    if (w.label.empty()) return Error{"a configured window has no label"};
    if (std::find(labels.begin(), labels.end(), w.label) != labels.end())
      return Error{"two configured windows have the label `" + w.label + "`"};
    labels.push_back(w.label);
  }
  if (!ctx.windows.empty() && ctx.assets.empty()) return Error{"the page has no assets"};

  // Plain new is used because App's constructor is private and reachable only through friendship.
  std::unique_ptr<App> app(new App());
  app->states_ = states_;
  app->core_ = std::make_unique<AppCore>();
  auto& core = *app->core_;
  core.app = app.get();
  core.ctx = std::move(ctx);
  core.backend = std::move(backend);
  core.queue->backend = core.backend.get();
  core.plugins = plugins_;
  core.command = command_;
  core.setup = setup_;
  core.window_events = window_events_;
  core.pool = std::make_unique<BlockingPool>(blocking_threads_);
  // Called last, once the core is fully filled in.
  core.backend->attach(*app);
  return app;
}

// ---------------------------------------------------------------------------
// App

App::~App() {
  if (!core_) return;
  // The pool is stopped first, so running jobs finish before the queue is closed.
  core_->pool.reset();  // joins running jobs
  {
    std::lock_guard lock(core_->queue->mu);
    // Queued tasks capture raw core or App pointers. Closing and clearing the queue under its
    // mutex drops them instead of letting them run after destruction.
    core_->queue->closed = true;
    core_->queue->items.clear();
  }
  core_->trays.clear();
  core_->windows.clear();
}

// Runs at most once. Later calls return the remembered outcome, including a failure. Windows are
// created in configuration order, and on the first failure the ones already created stay open.
Result<void> App::start() {
  auto& c = *core_;
  if (c.started) {
    if (c.start_error.empty()) return {};
    return Error{c.start_error};
  }
  c.started = true;
  for (const auto& opts : c.ctx.windows) {
    auto w = create_window(opts);
    if (!w) {
      c.start_error = w.error().message;
      return Error{c.start_error};
    }
  }
  if (c.setup) {
    auto r = c.setup(*this);
    if (!r) {
      c.start_error = "Failed to setup app: error encountered during setup hook: " + r.error().message;
      return Error{c.start_error};
    }
  }
  return {};
}

// A failed start never enters the loop.
int App::run() {
  auto r = start();
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().message.c_str());
    return 1;
  }
  return core_->backend->run_loop();
}

// Off the main thread, the quit is queued behind work already posted.
void App::exit(int code) {
  if (on_main_thread()) {
    core_->backend->quit(code);
  } else {
    run_on_main([code](App& a) { a.core_->backend->quit(code); });
  }
}

std::optional<Window> App::get_window(std::string_view label) {
  for (auto& [id, w] : core_->windows)
    if (w.label == label) return Window(this, id, w.label);
  return std::nullopt;
}

// The label must be free among open windows. An id is consumed even when the backend fails.
Result<Window> App::create_window(WindowOptions opts) {
  auto& c = *core_;
  if (get_window(opts.label)) return Error{"a window with the label `" + opts.label + "` already exists"};
  std::uint64_t id = c.next_window++;
  auto native = c.backend->create_window(id, opts);
  if (!native) return Error{native.error()};
  c.windows[id] = WindowSlot{opts.label, std::move(native.value())};
  return Window(this, id, opts.label);
}

std::vector<Window> App::windows() {
  std::vector<Window> out;
  for (auto& [id, w] : core_->windows) out.emplace_back(this, id, w.label);
  return out;
}

// An empty target sends to every window; an empty source marks the program as sender.
void App::emit(std::string event, std::string payload_json) {
  core_->post_event(Event{std::move(event), std::move(payload_json), {}, {}});
}

void App::emit_to(std::string label, std::string event, std::string payload_json) {
  core_->post_event(Event{std::move(event), std::move(payload_json), std::move(label), {}});
}

std::uint64_t App::listen(std::string event, EventListener listener) {
  std::lock_guard lock(core_->listeners_mu);
  auto id = core_->next_listener++;
  core_->listeners[id] = {std::move(event), std::move(listener)};
  return id;
}

void App::unlisten(std::uint64_t id) {
  std::lock_guard lock(core_->listeners_mu);
  core_->listeners.erase(id);
}

// Only the 8-byte PNG signature is checked, not the rest of the image. icon_png is checked even
// when icon_svg is set.
Result<Tray> App::create_tray(TrayOptions opts) {
  auto& c = *core_;
  if (c.trays.count(opts.id)) return Error{"a tray icon with the id `" + opts.id + "` already exists"};
  static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (opts.icon_png.size() < 8 || !std::equal(sig, sig + 8, opts.icon_png.begin()))
    return Error{"the tray icon image is not a PNG image"};
  auto native = c.backend->create_tray(opts);
  if (!native) return Error{native.error()};
  c.trays[opts.id] = TraySlot{std::move(native.value()), std::move(opts.on_menu)};
  return Tray(this, opts.id);
}

std::optional<Tray> App::tray_by_id(std::string_view id) {
  auto it = core_->trays.find(id);
  if (it == core_->trays.end()) return std::nullopt;
  return Tray(this, it->first);
}

bool App::tray_available() const { return core_->backend->tray_available(); }

std::optional<std::filesystem::path> App::data_home() const { return xdg_data_home(process_env); }

void App::run_on_main(std::function<void(App&)> fn) {
  core_->queue->post([this, fn = std::move(fn)] { fn(*this); });
}

bool App::on_main_thread() const { return core_->backend->on_main_thread(); }

void App::spawn_blocking(std::function<void()> job) { core_->pool->spawn(std::move(job)); }

void App::end_blocking_jobs() { core_->pool->shutdown(); }

// A refused address is reported at once through `done`, on the calling thread.
void App::open_url(std::string_view url, OpenUrlDone done) {
  if (!opener_allows(url)) return done(Error{"url not allowed: " + std::string(url)});
  core_->backend->open_url(std::string(url), std::move(done));
}

const Context& App::context() const { return core_->ctx; }
Backend& App::backend() { return *core_->backend; }

// ---------------------------------------------------------------------------
// Window and Tray handles

namespace {
Error gone(const std::string& label) { return Error{"window not found: " + label}; }
}  // namespace

Result<void> Window::show() {
  auto* s = app_->core_->slot(id_);
  return s ? s->native->show() : gone(label_);
}
Result<void> Window::hide() {
  auto* s = app_->core_->slot(id_);
  return s ? s->native->hide() : gone(label_);
}
Result<void> Window::focus() {
  auto* s = app_->core_->slot(id_);
  return s ? s->native->focus() : gone(label_);
}
Result<bool> Window::is_visible() {
  auto* s = app_->core_->slot(id_);
  if (!s) return gone(label_);
  return s->native->is_visible();
}
// The window is checked now and again when the task runs, since it may be destroyed in between.
// Unlike App::emit_to, no native listeners are called.
Result<void> Window::emit(std::string event, std::string payload_json) {
  if (!app_->core_->slot(id_)) return gone(label_);
  auto* core = app_->core_.get();
  auto id = id_;
  Event ev{std::move(event), std::move(payload_json), label_, {}};
  core->queue->post([core, id, ev = std::move(ev)] {
    auto* s = core->slot(id);
    if (s && core->granted(s->label, PageOp::listen)) s->native->deliver(ev.name, ev.payload_json);
  });
  return {};
}

// Delivered immediately, ahead of the queue, but still subject to the listen grant.
Result<void> Window::emit_first(const std::string& event, const std::string& payload_json) {
  auto* core = app_->core_.get();
  auto* s = core->slot(id_);
  if (!s) return gone(label_);
  if (core->granted(s->label, PageOp::listen)) s->native->deliver(event, payload_json);
  return {};
}

Result<void> Tray::set_title(std::string title) {
  auto it = app_->core_->trays.find(id_);
  if (it == app_->core_->trays.end()) return Error{"tray icon not found: " + id_};
  return it->second.native->set_title(title);
}
Result<void> Tray::set_tooltip(std::string tooltip) {
  auto it = app_->core_->trays.find(id_);
  if (it == app_->core_->trays.end()) return Error{"tray icon not found: " + id_};
  return it->second.native->set_tooltip(tooltip);
}

// ---------------------------------------------------------------------------
// Backend entry points

struct CoreAccess {
  // A friend of App, so backend entry points can reach core_ without a public accessor.
  static AppCore& of(App& app) { return *app.core_; }
};

void drain_main_queue(App& app) { CoreAccess::of(app).queue->drain(); }

// The checks run in this order: window exists, then bridge token, top frame and own origin, then a
// known operation, then the grant. Every answer, errors included, is posted to the queue rather
// than given synchronously. For example, an invoke from "about" without the invoke grant gets
// "`invoke` is not allowed in window `about`".
void handle_page_message(App& app, PageMessage msg, PageAnswer answer) {
  auto& c = CoreAccess::of(app);
  auto q = c.queue;
  auto reply_later = [q, answer](bool ok, std::string text) {
    q->post([answer, ok, text = std::move(text)]() mutable { answer(ok, std::move(text)); });
  };
  WindowSlot* w = c.slot(msg.window_id);
  if (!w) return reply_later(false, "window not found");
  // Only our own page, in the top frame, with this view's bridge token, may talk.
  if (!msg.token_ok || !msg.main_frame || !is_own_page(msg.document_uri))
    return reply_later(false, std::string(kRefusedMessage));

  const std::optional<PageOp> op = operation_of(msg.request);
  if (!op) return reply_later(false, "unknown bridge operation `" + std::get<UnknownRequest>(msg.request).kind + "`");
  if (!c.granted(w->label, *op))
    return reply_later(false, "`" + std::string(page_op_name(*op)) + "` is not allowed in window `" + w->label + "`");

  std::visit(Overloaded{
                 [&](InvokeRequest& r) {
                   // The local shared pointer is reset so that the Reply copies are the only
                   // owners. Once the handler drops its copies unanswered, Shared's destructor
                   // replies with an error.
                   auto shared = std::make_shared<Reply::Shared>();
                   shared->queue = q;
                   shared->answer = std::move(answer);
                   shared->name = r.cmd;
                   Reply reply(shared);
                   shared.reset();
                   const Invocation inv{std::move(r.cmd), w->label, std::move(r.args)};
                   // With no handler the command counts as not taken. A handler that returns false
                   // after answering gets no second answer, because reply.answered() is checked.
                   const bool taken = c.command ? c.command(app, inv, reply) : false;
                   if (!taken && !reply.answered()) reply.error("Command " + inv.name + " not found");
                 },
                 [&](EmitToRequest& r) {
                   // The source is the sending window's label. The page's target may be empty,
                   // which sends to every window.
                   c.post_event(Event{std::move(r.event), std::move(r.payload_json), std::move(r.target), w->label});
                   reply_later(true, "null");
                 },
                 [&](OpenUrlRequest& r) {
                   if (!c.has_plugin("opener")) return reply_later(false, "the opener plugin is not registered");
                   // `done` may run on any thread; reply_later only posts to the queue.
                   app.open_url(r.url, [reply_later](Result<void> done) {
                     done ? reply_later(true, "null") : reply_later(false, done.error().message);
                   });
                 },
                 [&](StartDraggingRequest&) {
                   // Answered from the backend's synchronous result.
                   auto r = w->native->start_dragging();
                   r ? reply_later(true, "null") : reply_later(false, r.error().message);
                 },
                 [](UnknownRequest&) {},  // answered above
             },
             msg.request);
}

// True lets the close proceed, and an unknown window always closes. Every handler runs, even after
// one has prevented the close.
bool handle_close_request(App& app, std::uint64_t window_id) {
  auto& c = CoreAccess::of(app);
  WindowSlot* s = c.slot(window_id);
  if (!s) return true;
  Window w(&app, window_id, s->label);
  WindowEvent ev(WindowEventKind::CloseRequested);
  for (auto& h : c.window_events) h(w, ev);
  return !ev.close_prevented();
}

void handle_window_destroyed(App& app, std::uint64_t window_id) {
  auto& c = CoreAccess::of(app);
  auto it = c.windows.find(window_id);
  if (it == c.windows.end()) return;
  std::string label = it->second.label;
  // Erased before the handlers run, so during Destroyed get_window no longer finds the window and
  // its label is free.
  c.windows.erase(it);
  Window w(&app, window_id, label);
  WindowEvent ev(WindowEventKind::Destroyed);
  for (auto& h : c.window_events) h(w, ev);
}

void handle_menu_click(App& app, const std::string& tray_id, const std::string& item_id) {
  auto& c = CoreAccess::of(app);
  auto it = c.trays.find(tray_id);
  // An unknown tray or a tray without a menu handler ignores the click.
  if (it == c.trays.end() || !it->second.on_menu) return;
  auto fn = it->second.on_menu;
  fn(app, item_id);
}

namespace {

// GLib's encoder, as for the page's script hashes.
std::string base64(std::string_view in) {
  // GLib returns a newly allocated string; it is copied and then released with g_free.
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(in.data()), in.size());
  std::string out(b64);
  g_free(b64);
  return out;
}

}  // namespace

// The payload is {"files":[{"name","type","size","content"}...],"text"}, with null for a missing
// size, content or text. Delivery is queued and checks again that the window exists and holds the
// listen grant.
void handle_file_drop(App& app, std::uint64_t window_id, const FileDrop& drop) {
  // The content travels as base64: a file's bytes need not be UTF-8, and the page
  // decodes them itself, as it would a file it was handed.
  JsonWriter w;
  w.begin_object().key("files").begin_array();
  for (const auto& f : drop.files) {
    w.begin_object().key("name").value(f.name).key("type").value(f.media_type).key("size");
    if (f.size)
      w.value_u64(*f.size);
    else
      w.null();
    w.key("content");
    if (f.content)
      w.value(base64(*f.content));
    else
      w.null();
    w.end_object();
  }
  w.end_array().key("text");
  if (drop.text)
    w.value(*drop.text);
  else
    w.null();
  w.end_object();
  auto& c = CoreAccess::of(app);
  auto* core = &c;
  core->queue->post([core, window_id, payload = w.str()] {
    auto* s = core->slot(window_id);
    if (s && core->granted(s->label, PageOp::listen)) s->native->deliver(std::string(kFileDropEvent), payload);
  });
}

}  // namespace orv::desktop
