// orv-score-check MODEL TEXT: scores TEXT with the engine's fast scorer and prints the
// CPU backend ggml chose, then the result, one number a line, so that two runs (say,
// native and under an emulated older processor) can be compared.
#include <cstdio>
#include <string>

#include "cpu_backend.h"
#include "llama.h"
#include "lm/model.h"
#include "lm/result_json.h"
#include "lm/score.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: orv-score-check MODEL TEXT\n", stderr);
    return 2;
  }
  orv::lm::ensure_backend_once();
  std::string features;
  for (const auto& f : orv::lm::test::cpu_backend_features()) features += " " + f;
  std::printf("features:%s\n", features.c_str());
  auto model = orv::lm::load_model_file(argv[1]);
  if (!model) {
    std::fprintf(stderr, "load: %s\n", model.error().message.c_str());
    return 1;
  }
  auto r = orv::lm::score_fast(model.value().get(), argv[2], 2);
  if (!r) {
    std::fprintf(stderr, "score: %s\n", orv::lm::score_error_text(r.error()).c_str());
    return 1;
  }
  std::printf("n %llu\nll %.9g\n", static_cast<unsigned long long>(r.value().n), r.value().ll);
  for (const auto& t : r.value().tokens) std::printf("token %.9g\n", t.ll);
  return 0;
}
