// A page window: a GTK window holding a web view on our own page, the page's bridge
// messages, what the page may navigate to, its context menu and native file drops
// (gtk_file_drop.cpp). Main thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/backend.h"
#include "desktop/gtk/bridge_script.h"

namespace orv::desktop {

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
  static gboolean on_key_press(GtkWidget*, GdkEventKey* ev, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_button(GtkWidget*, GdkEventButton* ev, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* msg, WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer);
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* ctx, gint, gint, guint time, gpointer self);
  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint,
                                    guint, gpointer self);
  void send_event(const std::string& event, const std::string& payload_json);
  void send_settle(const std::string& doc, double id, const char* text, ReplyPiece more);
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
  struct OutgoingEvent {
    std::string name;
    std::string payload;  // JSON text
  };
  struct OutgoingReply {
    std::string doc;  // the mark of the document that asked
    double id = 0;
    std::string text;   // the JSON value, or the error text as a JSON string
    char head = '1';    // '1' for a value, '0' for an error
    bool runs = false;  // an array, sent as runs of whole elements
    std::size_t sent = 0;
    bool cleaned = false;  // made UTF-8 from `sent` on
  };
  std::deque<std::variant<OutgoingEvent, OutgoingReply>> outbox_;
  guint pump_ = 0;
  std::optional<PendingDrop> drop_;
  // The last primary-button press on the page: a move the page asks for starts from it,
  // and only while it is held.
  struct Press {
    guint button = 0;
    gdouble x_root = 0, y_root = 0;
    guint32 time = 0;
    bool released = false;
    bool taken = false;  // a move has begun from it
  };
  std::optional<Press> press_;
};

}  // namespace orv::desktop
