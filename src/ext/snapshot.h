// The latest page text from the browser extension, and the slot that holds it:
// shared by the bridge's thread and the front-text monitor's, always under its mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace orv::ext {

inline constexpr std::uint16_t EXT_PORT = 47613;

// Monotonic clock; tests hand in their own.
using Clock = std::chrono::steady_clock;
using NowFn = std::function<Clock::time_point()>;

struct ExtSnapshot {
  std::string hash;
  std::string bundle;  // always "chrome-extension"
  std::string kind;    // "page" when the extension sent none
  std::string site;
  std::string title;
  std::string text;
  std::int32_t pid = 0;
  Clock::time_point at;  // arrival, or the last keep-alive with the same hash
};

// Written only by the bridge (replace or renew), copied only by the monitor.
struct ExtSnapshotSlot {
  std::mutex mu;
  std::optional<ExtSnapshot> snapshot;
};

}  // namespace orv::ext
