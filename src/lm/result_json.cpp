/*
 * Turns a measurement into the compact JSON object of the lm_score reply, and a ScoreError into
 * the command's error text. Both functions depend only on their argument and keep no state.
 */
#include "lm/result_json.h"

#include "core/json.h"

namespace orv::lm {

std::string score_result_json(const ScoreResult& result) {
  JsonWriter w;
  w.begin_object();
  w.key("ll").value(result.ll);
  w.key("fd").value(result.fd);
  w.key("n").value(result.n);
  w.key("ms").value(result.ms);
  w.key("tokens").begin_array();
  for (const TokenScore& t : result.tokens)
    w.begin_object().key("s").value(t.s).key("e").value(t.e).key("ll").value(t.ll).end_object();
  w.end_array();
  // The "bino" key is always written, so every reply has the same seven keys; a missing ratio
  // becomes null.
  w.key("bino");
  if (result.bino)
    w.value(*result.bino);
  else
    w.null();
  w.end_object();
  return w.take();
}

std::string score_error_text(const ScoreError& error) {
  // Joins the kind's word, ": " and the detail, so an empty detail still gives a trailing
  // separator, e.g. "load: ".
  const auto with_detail = [&error](const char* word) { return std::string(word) + ": " + error.detail; };
  switch (error.kind) {
    case ScoreFailure::too_short:
      return "too short";
    case ScoreFailure::too_long:
      return "text too long";
    case ScoreFailure::tokenize:
      return with_detail("tokenize");
    case ScoreFailure::load:
      return with_detail("load");
    case ScoreFailure::ctx:
      return with_detail("ctx");
    case ScoreFailure::batch:
      return with_detail("batch");
    case ScoreFailure::decode:
      return with_detail("decode");
    case ScoreFailure::tokenizers_differ:
      return "tokenizers differ";
    case ScoreFailure::degenerate:
      return "degenerate";
  }
  // Reached only for a kind value outside the named enumerators, such as one produced by a cast.
  return "unknown failure";
}

}  // namespace orv::lm
