// Text capture in the shell: the front-text monitor, which turns the application in
// front (or the browser extension's page text) into "front-text" events, and the
// start of the two capture threads.
// Thread contract: a FrontMonitor and its loop live on the monitor thread alone;
// everything else may be called from any thread (the program starts the two
// threads once, in the setup step).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.h"
#include "desktop/app.h"
#include "ext/snapshot.h"

namespace orv::app {

inline constexpr std::chrono::nanoseconds FRONT_POLL_INTERVAL{1'500'000'000};
inline constexpr std::chrono::seconds EXT_SNAPSHOT_MAX_AGE{6};
inline constexpr std::size_t MIN_FRONT_WORDS = 12;

// The front-application reader's three functions. The monitor calls nothing else of
// the reader, so tests can script it.
struct FrontReader {
  std::function<int()> trusted;                      // 1 when reading the screen is possible
  std::function<char*(int exclude_pid)> read_front;  // a FrontSnapshot text, or null
  std::function<void(char*)> free;                   // releases what read_front returned
};

// The program's reader.
FrontReader default_front_reader();

// A Chromium-family browser, for which the extension's page text may stand in
// (the reader's table).
bool is_chromium_browser(std::string_view bundle);

// One reading, split at U+001F.
struct FrontFields {
  std::int32_t pid = 0;
  std::string bundle, kind, app, window, text;
};

// Splits at most six fields (the sixth keeps any further separators); missing fields
// are empty. Null when the first field is not a signed 32-bit decimal.
std::optional<FrontFields> split_front_snapshot(std::string_view reading);

// The "front-text" payload: {"pid","bundle","kind","app","window","text"}, compact.
std::string front_text_json(const FrontFields& f);

using EmitFn = std::function<void(std::string event, std::string payload_json)>;

// The monitor's state between passes and one pass of its loop (everything after the
// sleep).
class FrontMonitor {
 public:
  FrontMonitor(FrontReader reader, EmitFn emit, std::shared_ptr<std::atomic<bool>> live,
               std::shared_ptr<ExtSnapshotSlot> slot, ext::NowFn now = {}, int self_pid = -1);
  void pass();

 private:
  FrontReader reader_;
  EmitFn emit_;
  std::shared_ptr<std::atomic<bool>> live_;
  std::shared_ptr<ExtSnapshotSlot> slot_;
  ext::NowFn now_;
  int self_pid_;
  std::optional<bool> last_status_;
  std::uint64_t last_hash_ = 0;
};

// Sleep, pass, forever. `sleep` returns false only to end a test's loop.
void run_front_text_loop(FrontMonitor& monitor, const std::function<bool(std::chrono::nanoseconds)>& sleep);

// The monitor thread's body in the program: the default reader, events to every window.
[[noreturn]] void front_text_loop(desktop::App& app, std::shared_ptr<std::atomic<bool>> live,
                                  std::shared_ptr<ExtSnapshotSlot> slot);

// The program's thread starts (detached; a thread that cannot be made ends the process).
// The bridge's port is bound before its thread starts: when it cannot be, the thread is
// not started, the "port busy" line goes to standard error and the OS error text comes back.
Result<void> start_extension_bridge(desktop::App& app, std::string token, std::shared_ptr<ExtSnapshotSlot> slot);
void start_front_monitor(desktop::App& app, std::shared_ptr<std::atomic<bool>> live,
                         std::shared_ptr<ExtSnapshotSlot> slot);

// The commands' bodies.
bool ax_trusted();

// A settings program that failed gives up within this long; one still running then
// has started.
inline constexpr std::chrono::milliseconds kSettingsStartGrace{3000};

// The settings programs that open the accessibility settings of the desktops named in
// `current_desktop` (XDG_CURRENT_DESKTOP: names separated by ":"), in the order to try
// them, GNOME's last for any desktop. Each is an argument vector.
std::vector<std::vector<std::string>> ax_settings_programs(std::string_view current_desktop);

// Starts the first of ax_settings_programs(XDG_CURRENT_DESKTOP) that can be started
// and does not fail at once; never waits on the calling thread. `done` is called once,
// from any thread: ok when one started, else with why none could.
void open_ax_settings(std::function<void(Result<void>)> done);

}  // namespace orv::app
