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
  w.key("bino");
  if (result.bino)
    w.value(*result.bino);
  else
    w.null();
  w.end_object();
  return w.take();
}

}  // namespace orv::lm
