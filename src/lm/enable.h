// Switching the parts of the local model on and off and removing them. Each
// change is written to "settings.json", drops a loaded model when its part goes
// off, and (in the commands) is announced with "lm-status".
#pragma once

#include <memory>
#include <optional>

#include "lm/model.h"
#include "lm/state.h"
#include "lm/status.h"

namespace orv::lm {

// Sets the part's `enabled` and writes "settings.json" (switching the fast
// model creates the data directory first); when switched off after a good
// write, empties the part's model slot. A failed write keeps the new flag in
// memory and answers the OS error text. Takes the status lock, and the part's
// slot lock after releasing it.
Result<void> set_enabled(LmState& state, Part part, bool on);

// The command bodies, called by the dispatcher on the main thread. On success
// each emits "lm-status" through `events` (may be null) and answers the same
// status; on failure it answers the error text and emits nothing. Failed
// writes are said for the user, with the folder named ("Could not save to
// ~/.local/share/…: the folder is read-only."); other failures as they came.
//   lm_set_enabled(lm, events, part, on)  error: a failed settings write
//   lm_remove(lm, events, part)           errors: a failed removal of the fast model's
//                                         file (the careful pair's are ignored), a
//                                         failed settings write
// The commands `lm_set_enabled` and `lm_set_careful` are lm_set_enabled with the
// fast model and the careful pair; `lm_remove` and `lm_remove_careful` likewise.
Result<LmStatus> lm_set_enabled(const std::shared_ptr<LmState>& lm, const std::shared_ptr<LmEvents>& events, Part part,
                                bool on);
Result<LmStatus> lm_remove(const std::shared_ptr<LmState>& lm, const std::shared_ptr<LmEvents>& events, Part part);

// "<file>.part" beside the model file: where a download streams to.
std::filesystem::path part_path(const LmState& state, const ModelSource& source);

}  // namespace orv::lm
