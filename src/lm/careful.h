// The careful value: the instruct model's summed log-probability of the text
// over the cross-entropy of the two models' next-token distributions.
#pragma once

#include <string_view>

#include "lm/model.h"

namespace orv::lm {

// Errors: "too short", "tokenizers differ", "degenerate", and the context,
// batch and decode errors of the fast scorer. Never positive for a valid text;
// NaN when the sums are.
Outcome<float> binoculars_score(llama_model* base, llama_model* instruct, std::string_view text);

}  // namespace orv::lm
