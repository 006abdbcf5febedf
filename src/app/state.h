// The values the shell registers as managed state; commands find them by type.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lm/state.h"

namespace orv::app {

// Live reading on or off: written by set_live, read by the front-text monitor.
struct Live {
  std::shared_ptr<std::atomic<bool>> on;
};

// The browser extension's pairing token, fixed for the life of the process.
struct ExtState {
  std::string token;
};

// The application data directory.
struct DataDir {
  std::filesystem::path path;
};

// The scoring engine's state, shared with every model command and download thread.
struct LmHandle {
  std::shared_ptr<lm::LmState> state;
};

inline constexpr int kExtensionPort = 47613;

}  // namespace orv::app

namespace orv::app {

// The latest page text from the browser extension: written by the extension
// bridge, copied by the front-text monitor, under `mu`.
struct ExtSnapshot {
  std::string hash;
  std::string bundle;
  std::string kind;
  std::string site;
  std::string title;
  std::string text;
  std::uint32_t pid = 0;
  std::chrono::steady_clock::time_point at;
};

struct ExtSnapshotSlot {
  std::mutex mu;
  std::optional<ExtSnapshot> snapshot;
};

}  // namespace orv::app
