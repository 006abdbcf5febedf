// JSON encoding of ScoreResult for the lm_score reply.
// Thread contract: pure; any thread (the lm_score worker encodes its own result).
#pragma once

#include <string>

#include "lm/model.h"

namespace orv::lm {

// {"ll":…,"fd":…,"n":…,"ms":…,"tokens":[{"s":…,"e":…,"ll":…},…],"bino":…}, compact;
// floats in their shortest single-precision form, non-finite and absent bino as null.
std::string score_result_json(const ScoreResult& result);

// The lm_score command's error text: "too short", "text too long", or the kind's
// word, ": " and the detail ("load: …", "ctx: …", "batch: …", "decode: …",
// "tokenize: …"); the careful pair's own kinds never reach the command.
std::string score_error_text(const ScoreError& error);

}  // namespace orv::lm
