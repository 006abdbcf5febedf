// The careful value: the instruct model's summed log-probability of the text
// over the cross-entropy of the two models' next-token distributions.
// Thread contract: keeps no state between calls; the program calls it on the
// scoring worker, under the cache lock, so one measurement runs at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "lm/model.h"

struct llama_context;

namespace orv::lm {

// Failures: too_short, tokenizers_differ, degenerate, and the tokenizer,
// context, batch and decode failures of the fast scorer. Never positive for a
// valid text; NaN when the sums are.
Scored<float> binoculars_score(llama_model* base, llama_model* instruct, std::string_view text);

// What one position adds to the ratio: the cross-entropy of the two rows, cut
// to their common length, and the instruct model's log-probability of the
// target. base_lp and instr_lp are scratch, reused from call to call.
struct CarefulTerms {
  double ce;
  float lp;
};
CarefulTerms careful_terms(std::span<const float> base_row, std::span<const float> instr_row, std::int32_t target,
                           std::vector<float>& base_lp, std::vector<float>& instr_lp);

// careful_terms of every position that predicts a token (0 to ids.size() - 2)
// of the two decoded contexts, computed on `threads` threads with scratch per
// thread; each position is independent, so the values do not depend on the
// thread count.
std::vector<CarefulTerms> all_careful_terms(llama_context* base, llama_context* instruct,
                                            std::span<const std::int32_t> ids, int threads);

}  // namespace orv::lm
