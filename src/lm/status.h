// The model status shown by the interface: built from LmState and the model
// files, written as JSON, replied by the model commands and pushed as the
// "lm-status" event.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lm/state.h"

namespace orv::lm {

// Where "lm-status" events go. The shell implements it by handing the payload
// to the GTK main loop. Download threads call it too, so an implementation must
// never wait for the main thread, and never throw: a failure to deliver is
// its own business.
class LmEvents {
 public:
  virtual ~LmEvents() = default;
  // `json` is the compact LmStatus text, the event's payload.
  virtual void emit_lm_status(const std::string& json) = 0;
};

// What the fast model and the careful pair both show, first in each one's JSON.
struct PartStatus {
  std::string state;  // "absent", "downloading", "checking", "ready", "error"
  bool enabled = false;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  std::optional<std::string> error;
  std::string name;
  std::string license;
  bool operator==(const PartStatus&) const = default;
};

struct CarefulStatus : PartStatus {
  std::uint64_t bytes = 0;
  std::array<std::string, 2> sources;  // instruct URL, then base URL
  bool operator==(const CarefulStatus&) const = default;
};

struct LmStatus : PartStatus {
  std::string url;
  std::uint64_t bytes = 0;
  std::string path;  // the fast model file's full path, UTF-8 (invalid bytes as U+FFFD)
  CarefulStatus careful;
  bool operator==(const LmStatus&) const = default;
};

inline constexpr const char* FAST_MODEL_NAME = "Qwen2.5-0.5B-Instruct (Q8_0 GGUF)";
inline constexpr const char* CAREFUL_MODEL_NAME = "Qwen2.5-1.5B base + Instruct (Q6_K GGUF)";
inline constexpr const char* MODEL_LICENSE = "Apache-2.0";

// A snapshot of the state and the model files, taken under the status lock.
// Never fails: a file that cannot be examined counts as absent. A part whose
// files are there but not yet checked is "checking" (and the checker is asked
// for a pass); a part whose files are all there shows all of its bytes as
// `downloaded`.
LmStatus build_lm_status(LmState& state);

// The compact JSON text, keys in their fixed order, `error` null when unset.
std::string lm_status_json(const LmStatus& status);

// Sends "lm-status" with the status's JSON; `events` may be null (nobody listens).
void emit_lm_status(LmEvents* events, const LmStatus& status);

// Command `lm_status`: the status; emits nothing.
LmStatus lm_status(const std::shared_ptr<LmState>& lm);

// Checks the model files that nobody has checked yet (lm/verify.h), now and
// whenever a status finds one there (a file put in place or changed while the
// program runs), on a thread of its own that announces each new verdict with
// "lm-status" and ends when nothing is left to check. Until then the status
// says "checking" for the part. Called once, at start.
void start_file_checks(const std::shared_ptr<LmState>& lm, const std::shared_ptr<LmEvents>& events);

}  // namespace orv::lm
