// Switching the local models on and off and removing them. Each change is
// written to "settings.json", drops a loaded model when its part goes off, and
// (in the commands) is announced with "lm-status".
#pragma once

#include <memory>
#include <optional>

#include "lm/model.h"
#include "lm/state.h"
#include "lm/status.h"

namespace orv::lm {

// Sets model_enabled and writes "settings.json" (creating the data directory
// first); when switched off after a good write, empties the fast model's slot.
// A failed write keeps the new flag in memory and answers the OS error text.
// Takes the status lock, and the fast-model lock inside it.
Result<void> set_model_enabled(LmState& state, bool on);

// Same for careful_enabled; does not create the directory. The status lock is
// released before the careful lock is taken.
Result<void> set_careful_enabled(LmState& state, bool on);

// The command bodies, called by the dispatcher on the main thread. On success
// each emits "lm-status" through `events` (may be null) and answers the same
// status; on failure it answers the error text and emits nothing. Failed
// writes are said for the user, with the folder named ("Could not save to
// ~/.local/share/…: the folder is read-only."); other failures as they came.
//   lm_set_enabled(lm, events, on)    error: a failed settings write
//   lm_set_careful(lm, events, on)    error: a failed settings write
//   lm_remove(lm, events)             errors: a failed removal of the fast file, a failed settings write
//   lm_remove_careful(lm, events)     error: a failed settings write
Result<LmStatus> lm_set_enabled(const std::shared_ptr<LmState>& lm, const std::shared_ptr<LmEvents>& events, bool on);
Result<LmStatus> lm_set_careful(const std::shared_ptr<LmState>& lm, const std::shared_ptr<LmEvents>& events, bool on);
Result<LmStatus> lm_remove(const std::shared_ptr<LmState>& lm, const std::shared_ptr<LmEvents>& events);
Result<LmStatus> lm_remove_careful(const std::shared_ptr<LmState>& lm, const std::shared_ptr<LmEvents>& events);

// "<file>.part" beside the model file: where a download streams to.
std::filesystem::path part_path(const LmState& state, const ModelSource& source);

}  // namespace orv::lm
