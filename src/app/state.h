// The values the shell registers as managed state; commands find them by type.
// Thread contract: set in the setup step on the main thread and only read after it,
// except where a type says otherwise (Live is atomic, LastFrontText belongs to the
// main thread, LmState has its own locks).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ext/snapshot.h"
#include "lm/state.h"

namespace orv::app {

// Live reading on or off: written by set_live, read by the front-text monitor.
struct Live {
  std::shared_ptr<std::atomic<bool>> on;
};

// The browser extension's pairing token, fixed for the life of the process, and
// whether its bridge listens. The setup step binds the bridge's port before any
// command is served, so ext_info never answers before the bridge has tried.
struct ExtState {
  explicit ExtState(std::string t) : token(std::move(t)) {}
  std::string token;
  bool listening = true;
  std::optional<std::string> error;  // why the bridge does not listen
  bool port_taken = false;           // ... because the port is in use (another copy or program)
  // Why the token could not be kept for the next start (then it changes at every
  // start, and a paired extension must be paired again).
  std::optional<std::string> token_unsaved;
};

// The application data directory.
struct DataDir {
  std::filesystem::path path;
};

// The last "front-text" the monitor sent, as delivered to the pages (main thread
// only): a floating window made later starts from it.
struct LastFrontText {
  std::optional<std::string> payload_json;
};

// The scoring engine's state, shared with every model command and download thread.
struct LmHandle {
  std::shared_ptr<lm::LmState> state;
};

inline constexpr int kExtensionPort = ext::EXT_PORT;

}  // namespace orv::app

namespace orv::app {

// The latest page text from the browser extension and its slot (the bridge's types).
using ExtSnapshot = ext::ExtSnapshot;
using ExtSnapshotSlot = ext::ExtSnapshotSlot;

}  // namespace orv::app
