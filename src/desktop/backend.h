// What a native backend provides to the framework, and the entry points through
// which it hands native happenings (page messages, close requests, menu clicks) back.
// The application shell does not need this header.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/app.h"

namespace orv::desktop {

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> focus() = 0;
  virtual Result<bool> is_visible() = 0;
  // Hands one event to the page (payload as JSON text, passed as data).
  virtual void deliver(const std::string& event, const std::string& payload_json) = 0;
  virtual Result<void> start_dragging() = 0;
};

class NativeTray {
 public:
  virtual ~NativeTray() = default;
  virtual Result<void> set_title(const std::string& title) = 0;
  virtual Result<void> set_tooltip(const std::string& tooltip) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Called once by Builder::build, before anything else.
  virtual void attach(App& app) = 0;
  // Any thread: make the main loop call drain_main_queue() soon. Must not wait.
  virtual void wake() = 0;
  virtual bool on_main_thread() const = 0;
  // Runs the main loop until quit(); returns the code given to quit().
  virtual int run_loop() = 0;
  virtual void quit(int code) = 0;
  virtual Result<std::unique_ptr<NativeWindow>> create_window(std::uint64_t id, const WindowOptions& opts) = 0;
  virtual Result<std::unique_ptr<NativeTray>> create_tray(const TrayOptions& opts) = 0;
  virtual bool tray_available() const = 0;
  // Opens an address the opener allows in the system browser; `done` is called once,
  // from any thread.
  virtual void open_url(const std::string& url, OpenUrlDone done) = 0;
};

// What a page message asks, one type per kind of message. The backend reads the
// kind once, where the message arrives, and takes only that kind's fields.
struct InvokeRequest {
  std::string cmd;
  CommandArgs args = std::string("{}");
};
struct EmitToRequest {
  std::string target;  // a window label
  std::string event;
  std::string payload_json = "null";
};
struct OpenUrlRequest {
  std::string url;
};
struct StartDraggingRequest {};
// A kind the bridge has no message for; answered "unknown bridge operation `{kind}`".
struct UnknownRequest {
  std::string kind;
};
using PageRequest = std::variant<InvokeRequest, EmitToRequest, OpenUrlRequest, StartDraggingRequest, UnknownRequest>;

// One message from a page's bridge script, as the backend received it.
struct PageMessage {
  std::uint64_t window_id = 0;
  std::string document_uri;  // the sending document's address
  bool main_frame = true;    // sent by the top frame
  bool token_ok = true;      // carried this view's private bridge token
  PageRequest request;
};

// The answer to a page message: ok with JSON text, or an error text. Always called on
// the main loop, exactly once.
// Takes the text: a long reply is handed on, not copied.
using PageAnswer = std::function<void(bool ok, std::string text)>;

// The answer to a message that does not come from our page's bridge.
inline constexpr std::string_view kRefusedMessage = "refused: the message does not come from the application's page";

// Origin every page of ours is served from.
inline constexpr std::string_view kPageOrigin = "orvella://localhost";

// True for addresses of our own page: "orvella://localhost/…" (any path, query).
bool is_own_page(std::string_view uri);

// True when the opener may open this address (http, https, mailto, tel).
bool opener_allows(std::string_view url);

// Files dropped on a page window, as the backend read them.
struct DroppedFile {
  std::string name;                    // the file's name, for display (UTF-8)
  std::string media_type;              // e.g. "text/markdown"; empty when unknown
  std::optional<std::string> content;  // none when not read: too large, not a regular file, unreadable
  std::optional<std::uint64_t> size;   // a regular file's size, so the page can say a file was too large
};

struct FileDrop {
  std::vector<DroppedFile> files;   // local files only, in the drop's order
  std::optional<std::string> text;  // the drop's plain text (UTF-8), when it offered some
};

// Files larger than this are not read: a reading is of text someone reads.
inline constexpr std::size_t kMaxDropFileBytes = 4u << 20;

// The event that carries a drop to the page of the window it landed on:
// {"files":[{"name","type","size": number or null,"content": base64 or null}],"text": string or null}.
inline constexpr std::string_view kFileDropEvent = "file-drop";

// Entry points for the backend, all on the main thread.
// Runs everything queued for the main loop, in order.
void drain_main_queue(App& app);
// Checks the message (origin, frame, token, the window's grant) and carries it out.
void handle_page_message(App& app, PageMessage msg, PageAnswer answer);
// Runs the window-event handlers; true when the window may close.
bool handle_close_request(App& app, std::uint64_t window_id);
// The native window is gone (closed or destroyed by the system).
void handle_window_destroyed(App& app, std::uint64_t window_id);
void handle_menu_click(App& app, const std::string& tray_id, const std::string& item_id);
// Hands a drop to the page of that window (when it may listen), in order with other events.
void handle_file_drop(App& app, std::uint64_t window_id, const FileDrop& drop);

}  // namespace orv::desktop
