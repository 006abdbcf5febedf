// Model downloads: each runs on a detached thread, streams one catalog file
// over HTTPS into "<file>.part", hashes it on the way, reports progress with
// "lm-status", and moves it into place only with the exact size and SHA-256.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "lm/state.h"
#include "lm/status.h"

namespace orv::lm {

inline constexpr std::size_t DOWNLOAD_CHUNK = 1048576;                   // receive buffer
inline constexpr std::chrono::milliseconds PROGRESS_EMIT_INTERVAL{200};  // a report needs more than this
inline constexpr const char* DOWNLOAD_USER_AGENT = "Orvella/0.6 (model download)";

// How a download talks to the hub. The program uses the defaults; the URLs
// come from the catalog in LmState.
struct DownloadOptions {
  // A transfer that stays below 1 byte/s for this long is ended as interrupted
  // (the client has no other read limit, and a silent server would hold the
  // download forever).
  long low_speed_time_s = 60;
#ifdef ORVELLA_TEST_BUILD
  // Lets tests trust their own loopback server's certificate: a PEM file of trust
  // anchors used instead of the system's.
  std::string test_ca_file;
#endif
};

// The body of the commands `lm_download` (the fast model) and
// `lm_download_careful` (the careful pair), called on the main thread; it never
// fails. Starts nothing when the part is downloading or its files are already
// there (and not found unusable); answers the status built after its thread
// started, and emits nothing itself (the task emits progress and one final event
// through `events`, which may be null).
LmStatus lm_download(const std::shared_ptr<LmState>& lm, const std::shared_ptr<LmEvents>& events, Part part,
                     const DownloadOptions& options = {});

// Command `lm_cancel`: stops every download running now, at its next check
// (between chunks, and about once a second while nothing arrives). Replies null.
void lm_cancel(const std::shared_ptr<LmState>& lm);

// Sets the part's `downloaded` under the status lock.
void store_download_progress(LmState& state, Part part, std::uint64_t value);

}  // namespace orv::lm
