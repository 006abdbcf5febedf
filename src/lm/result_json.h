// JSON encoding of ScoreResult for the lm_score reply.
// Thread contract: pure; any thread (the lm_score worker encodes its own result).
#pragma once

#include <string>

#include "lm/model.h"

namespace orv::lm {

// {"ll":…,"fd":…,"n":…,"ms":…,"tokens":[{"s":…,"e":…,"ll":…},…],"bino":…}, compact;
// floats in their shortest single-precision form, non-finite and absent bino as null.
std::string score_result_json(const ScoreResult& result);

}  // namespace orv::lm
