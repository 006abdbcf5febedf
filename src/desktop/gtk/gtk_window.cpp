#include "desktop/gtk/gtk_window.h"

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/json.h"
#include "core/json_read.h"
#include "core/random.h"
#include "core/utf.h"
#include "desktop/app.h"
#include "desktop/gtk/bridge_script.h"
#include "desktop/gtk/glib_text.h"
#include "desktop/gtk/gtk_backend_impl.h"
#include "desktop/gtk/gtk_testing.h"

namespace orv::desktop {

namespace {

// The view's private bridge token: without one the page's messages cannot be told
// from anyone else's.
std::string bridge_token() {
  auto hex = random_hex(16);
  if (!hex) {
    std::fputs("no random bytes for the page bridge\n", stderr);
    std::abort();
  }
  return *hex;
}

#ifdef ORVELLA_TEST_BUILD
NavigationObserver& navigation_observer() {
  static NavigationObserver obs;
  return obs;
}
#endif

}  // namespace

GtkNativeWindow::GtkNativeWindow(GtkBackend* backend, std::uint64_t id, const WindowOptions& opts)
    : backend_(backend), id_(id), label_(opts.label), token_(bridge_token()) {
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

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend->context(), "user-content-manager",
                                       ucm_, "default-content-security-policy", ctx.csp.c_str(),
                                       "is-controlled-by-automation", backend->automation() ? TRUE : FALSE, nullptr));
  WebKitSettings* s = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
  webkit_settings_set_enable_page_cache(s, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  // On an X11 screen without a compositing manager, a web view in accelerated mode does
  // not redraw what another window uncovers until its page draws a new frame: a hidden
  // tooltip left a blank box over the page. Drawn without acceleration it always redraws.
  if (!gdk_screen_is_composited(gtk_widget_get_screen(window_)))
    webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&on_create), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&on_context_menu), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&on_web_process_terminated), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(&on_drag_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(&on_drag_data_received), this);
  // Seen before the view takes them: the page's request to move the window comes later.
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&on_button), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(&on_button), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&on_delete), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(&on_key_press), this);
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
    outbox_.emplace_back(OutgoingEvent{.name = event, .payload = payload_json});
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

namespace {

// Where the run of an array's elements that starts at `from` ends: the first comma
// between elements at least `limit` bytes on, or the end of the text. `from` is 0 (the
// array's opening bracket) or just after such a comma.
std::size_t run_end(const std::string& text, std::size_t from, std::size_t limit) {
  int depth = from == 0 ? 0 : 1;
  bool in_string = false;
  for (std::size_t i = from; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 1 && i - from >= limit) {
      return i;
    }
  }
  return text.size();
}

}  // namespace

void GtkNativeWindow::settle(const std::string& doc, double id, bool ok, std::string text) {
  if (destroyed_ || doc.empty() || doc != doc_) return;
  if (ok && text.size() >= kReplyPiece) {
    // Taken as it is, and checked piece by piece as it goes (on_pump): a pass over
    // megabytes here would hold the main loop.
    // An array (a list of saved samples) goes as runs of whole elements, each an array
    // of its own: the page parses each as it comes, so it never holds the whole text,
    // nor its pieces, beside the value.
    bool runs = text.front() == '[';
    outbox_.emplace_back(OutgoingReply{.doc = doc, .id = id, .text = std::move(text), .head = '1', .runs = runs});
    if (!pump_) pump_ = g_idle_add_full(G_PRIORITY_DEFAULT, &on_pump, this, nullptr);
    return;
  }
  // An error text goes as a JSON string too, so the page gets back exactly what it
  // sent where the text quotes it (a command name with a NUL or a lone surrogate).
  std::string reply = ok ? "1" + text : "0" + json_quote_wtf8(text);
  if (!g_utf8_validate(reply.data(), static_cast<gssize>(reply.size()), nullptr)) {
    // Still one answer for the call: bytes that are not UTF-8 (or a NUL, which JSON
    // text never holds bare) cannot travel as a string and become U+FFFD.
    reply = lossy_utf8_no_nul(reply);
  }
  if (outbox_.empty() && reply.size() <= kReplyPiece) return send_settle(doc, id, reply.c_str(), ReplyPiece::last);
  outbox_.emplace_back(OutgoingReply{.doc = doc, .id = id, .text = reply.substr(1), .head = reply[0]});
  if (!pump_) pump_ = g_idle_add_full(G_PRIORITY_DEFAULT, &on_pump, this, nullptr);
}

void GtkNativeWindow::send_settle(const std::string& doc, double id, const char* text, ReplyPiece more) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "doc", g_variant_new_string(doc.c_str()));
  g_variant_builder_add(&b, "{sv}", "id", g_variant_new_double(id));
  g_variant_builder_add(&b, "{sv}", "reply", g_variant_new_string(text));
  g_variant_builder_add(&b, "{sv}", "more", g_variant_new_double(static_cast<int>(more)));
  webkit_web_view_call_async_javascript_function(view_, kSettleFunction, -1, g_variant_builder_end(&b), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

// One piece of the first outcome waiting (or the event before it) per turn of the main
// loop, so that input and drawing go on between them.
gboolean GtkNativeWindow::on_pump(gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  if (w->destroyed_) w->outbox_.clear();
  while (!w->outbox_.empty()) {
    if (const auto* event = std::get_if<OutgoingEvent>(&w->outbox_.front())) {
      w->send_event(event->name, event->payload);
      w->outbox_.pop_front();
      continue;  // events are small
    }
    auto& o = std::get<OutgoingReply>(w->outbox_.front());
    if (o.doc != w->doc_) {  // its document is gone: nobody waits for it
      w->outbox_.pop_front();
      continue;
    }
    // Cut between characters (a comma between elements is one): every piece is UTF-8
    // of its own.
    std::size_t end = 0;
    if (o.runs) {
      end = run_end(o.text, o.sent, kReplyPiece);
    } else {
      end = std::min(o.text.size(), o.sent + kReplyPiece);
      while (end < o.text.size() && end > o.sent + 1 && (static_cast<unsigned char>(o.text[end]) & 0xC0) == 0x80) --end;
    }
    if (!g_utf8_validate(o.text.data() + o.sent, static_cast<gssize>(end - o.sent), nullptr)) {
      if (o.cleaned) {  // cannot be: lossy_utf8 writes UTF-8
        w->outbox_.pop_front();
        continue;
      }
      o.cleaned = true;
      // What is not UTF-8 (or a NUL) from here on becomes U+FFFD, as in a short reply;
      // what went before was whole characters, so the result is the same.
      o.text.replace(o.sent, std::string::npos, lossy_utf8_no_nul(std::string_view(o.text).substr(o.sent)));
      continue;
    }
    bool more = end < o.text.size();
    std::string piece;
    piece.reserve(end - o.sent + 2);
    if (o.sent == 0)
      piece += o.head;
    else if (o.runs)
      piece += '[';
    // As ASCII: WebKit keeps such a string at one byte a character, and so the strings
    // parsed from it; one ellipsis in a piece (every long preview in a list of samples
    // has one) would make it two.
    append_json_ascii(piece, std::string_view(o.text).substr(o.sent, end - o.sent));
    if (o.runs && more) piece += ']';
    w->send_settle(o.doc, o.id, piece.c_str(), !more ? ReplyPiece::last : o.runs ? ReplyPiece::run : ReplyPiece::text);
    o.sent = o.runs && more ? end + 1 : end;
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

// The window manager's move ends with the release of the button that began it. Begun
// after that release (a quick click: the page asks over its message channel, after the
// press and perhaps after the release), it would wait for another and the window would
// follow the pointer with the button up. So a move starts only while the press that
// asked for it is held, once per press, from where and when that press was.
Result<void> GtkNativeWindow::start_dragging() {
  if (destroyed_ || !gtk_widget_get_visible(window_)) return Error{"the window is not on screen"};
  if (!press_ || press_->released || press_->taken) return {};
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(window_)));
  if (!gdk_window || !pointer) return Error{"no pointer"};
  // The display server may have had the release that has not reached us yet.
  GdkModifierType held{};
  gdk_device_get_state(pointer, gdk_window, nullptr, &held);
  if (!(held & GDK_BUTTON1_MASK)) {
    press_->released = true;
    return {};
  }
  press_->taken = true;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press_->button),
                             static_cast<gint>(std::lround(press_->x_root)),
                             static_cast<gint>(std::lround(press_->y_root)), press_->time);
  return {};
}

gboolean GtkNativeWindow::on_button(GtkWidget*, GdkEventButton* ev, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  if (ev->type == GDK_BUTTON_PRESS && ev->button == GDK_BUTTON_PRIMARY)
    w->press_ = Press{.button = ev->button, .x_root = ev->x_root, .y_root = ev->y_root, .time = ev->time};
  else if (ev->type == GDK_BUTTON_RELEASE && w->press_ && ev->button == w->press_->button)
    w->press_->released = true;
  return FALSE;
}

gboolean GtkNativeWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  bool closes = handle_close_request(w->backend_->app(), w->id_);
  return closes ? FALSE : TRUE;
}

// Ctrl+W closes the window as its close button does, and Ctrl+Q quits, as in other
// desktop programs. Taken before the page sees the keys, so they work wherever the
// focus is. The letter is looked up on the first layout, so they also work while a
// layout without Latin letters is active.
gboolean GtkNativeWindow::on_key_press(GtkWidget*, GdkEventKey* ev, gpointer self) {
  auto* w = static_cast<GtkNativeWindow*>(self);
  const auto mods = ev->state & gtk_accelerator_get_default_mod_mask();
  if (mods != GDK_CONTROL_MASK) return FALSE;
  guint key = gdk_keyval_to_lower(ev->keyval);
  if (key != GDK_KEY_q && key != GDK_KEY_w) {
    GdkKeymap* map = gdk_keymap_get_for_display(gdk_window_get_display(ev->window));
    guint first = 0;
    if (gdk_keymap_translate_keyboard_state(map, ev->hardware_keycode, GdkModifierType(0), 0, &first, nullptr, nullptr,
                                            nullptr))
      key = gdk_keyval_to_lower(first);
  }
  if (key == GDK_KEY_q) {
    w->backend_->app().exit(0);
    return TRUE;
  }
  if (key == GDK_KEY_w) {
    bool c = handle_close_request(w->backend_->app(), w->id_);
    if (c) gtk_widget_destroy(w->window_);
    return TRUE;
  }
  return FALSE;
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

bool prop_bool(JSCValue* obj, const char* key) {
  JSCValue* v = jsc_value_object_get_property(obj, key);
  const bool out = v && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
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

// What a message of this kind asks, from that kind's properties only.
PageRequest read_request(JSCValue* msg, const std::string& kind) {
  if (kind == page_op_name(PageOp::invoke)) {
    InvokeRequest r;
    // The command name comes as JSON text so that nothing of it is lost on the
    // way: a lone surrogate is kept (in its three-byte form) and never matches.
    r.cmd = prop_string(msg, "cmd");
    if (std::string name; read_json_string_wtf8(r.cmd, name)) r.cmd = std::move(name);
    // The script sends the arguments already written as JSON, or marks raw bytes.
    if (prop_bool(msg, "raw")) {
      r.args = RawBytes{};
    } else {
      std::string args = prop_string(msg, "args");
      r.args = args.empty() ? std::string("{}") : std::move(args);
    }
    return r;
  }
  if (kind == page_op_name(PageOp::emit_to))
    return EmitToRequest{prop_string(msg, "target"), prop_string(msg, "event"), prop_json(msg, "payload", "null")};
  if (kind == page_op_name(PageOp::open_url)) return OpenUrlRequest{prop_string(msg, "url")};
  if (kind == page_op_name(PageOp::start_dragging)) return StartDraggingRequest{};
  return UnknownRequest{kind};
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
  m.request = read_request(msg, kind);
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
#ifdef ORVELLA_TEST_BUILD
      if (auto& obs = navigation_observer()) obs(u, allowed);
#endif
      if (allowed)
        webkit_policy_decision_use(d);
      else
        webkit_policy_decision_ignore(d);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
#ifdef ORVELLA_TEST_BUILD
      auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
      if (auto& obs = navigation_observer()) obs(uri ? uri : "", false);
#endif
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
#ifdef ORVELLA_TEST_BUILD
  if (ev == WEBKIT_LOAD_FINISHED && w->backend_->trace_load()) {
    std::fprintf(stderr, "orvella: page loaded in window %s\n", w->label_.c_str());
    std::fflush(stderr);
  }
#endif
}

void GtkNativeWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  // A crashed page would stay blank for the rest of the run.
  webkit_web_view_reload(view);
}

#ifdef ORVELLA_TEST_BUILD
void set_navigation_observer(NavigationObserver observer) { navigation_observer() = std::move(observer); }
#endif

}  // namespace orv::desktop
