/*
 * Checks the exact text score_result_json writes for a ScoreResult and the exact strings
 * score_error_text gives for each ScoreFailure kind. The golden strings fix the field order, the
 * shortest decimal that reads back as the same float, null in place of NaN and infinities, and
 * 64-bit integers written in full.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "lm/result_json.h"

namespace orv::lm {
namespace {

TEST(ScoreResultJson, GoldenStrings) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    ScoreResult result;
    const char* json;
  };
  // An empty ScoreResult writes zeros, an empty token list and null for the absent bino. A bino of
  // 0.0f writes 0, not null.
  const Case cases[] = {
      {"empty, bino absent", {}, R"({"ll":0,"fd":0,"n":0,"ms":0,"tokens":[],"bino":null})"},
      {"shortest single-precision text",
       {-2.5f, 0.1f, 2, 17, {{0, 3, -0.1f}, {3, 9, -12.345678f}}, -0.7f},
       R"({"ll":-2.5,"fd":0.1,"n":2,"ms":17,"tokens":[{"s":0,"e":3,"ll":-0.1},{"s":3,"e":9,"ll":-12.345678}],"bino":-0.7})"},
      {"non-finite as null",
       {nan, -inf, 1, 0, {{4, 4, nan}}, nan},
       R"({"ll":null,"fd":null,"n":1,"ms":0,"tokens":[{"s":4,"e":4,"ll":null}],"bino":null})"},
      {"large integers",
       {-1.0f, inf, 1023, 18446744073709551615ull, {}, 0.0f},
       R"({"ll":-1,"fd":null,"n":1023,"ms":18446744073709551615,"tokens":[],"bino":0})"},
  };
  for (const auto& c : cases) EXPECT_EQ(score_result_json(c.result), c.json) << c.name;
}

// The command's error texts: the page and any other peer read the kind from them.
TEST(ScoreErrorText, EachKindAsTheCommandSaysIt) {
  // Kinds that carry detail text write the kind name, ": " and the detail. too_long writes "text
  // too long", not its own name.
  const struct {
    ScoreError error;
    const char* text;
  } cases[] = {
      {{ScoreFailure::too_short, {}}, "too short"},
      {{ScoreFailure::too_long, {}}, "text too long"},
      {{ScoreFailure::tokenize, "too many tokens"}, "tokenize: too many tokens"},
      {{ScoreFailure::load, "null result from llama cpp"}, "load: null result from llama cpp"},
      {{ScoreFailure::ctx, "null reference from llama.cpp"}, "ctx: null reference from llama.cpp"},
      {{ScoreFailure::batch, "Insufficient Space of 9"}, "batch: Insufficient Space of 9"},
      {{ScoreFailure::decode, "Decode Error 2: Aborted"}, "decode: Decode Error 2: Aborted"},
      {{ScoreFailure::tokenizers_differ, {}}, "tokenizers differ"},
      {{ScoreFailure::degenerate, {}}, "degenerate"},
  };
  for (const auto& c : cases) EXPECT_EQ(score_error_text(c.error), c.text);
}

}  // namespace
}  // namespace orv::lm
