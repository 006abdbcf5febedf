// One scoring run: the opening checks, the one-entry result cache, lazy model
// loading, the fast scorer, the careful ratio and the measuring time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lm/model.h"
#include "lm/state.h"

namespace orv::lm {

// The three outcomes of a run:
//   no value      - the models may not take part (the command replies null);
//   a ScoreResult - a measurement (fresh, or a copy of the cached one, ms included);
//   an error      - why not, e.g. too_short or load (its text: score_error_text).
using ScoreOutcome = Scored<std::optional<ScoreResult>>;

// Blocks for as long as checking, loading and decoding take; run it off the main
// thread. Runs are serialised by the cache lock.
//
// Before its first load a model file is checked against its catalog digest
// unless a verdict or the record of verified files speaks for it (lm/verify.h);
// a check the checker is making is waited for. A file that fails the check or
// the load keeps that verdict (LmState::checks, whose kept_count() advances)
// until it changes: the fast model then fails with load without trying
// again, and a careful pair that cannot be used leaves the result without its
// ratio.
ScoreOutcome score_text(std::shared_ptr<LmState> state, std::string text);

// The cache key: SipHash-1-3 (keys 0) over the text's bytes and one byte 0xFF.
std::uint64_t text_cache_key(std::string_view text);

}  // namespace orv::lm
