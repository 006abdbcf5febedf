#include "lm/score_text.h"

#include <chrono>
#include <optional>

#include "core/siphash.h"
#include "lm/careful.h"
#include "lm/score.h"

namespace orv::lm {

std::uint64_t text_cache_key(std::string_view text) { return text_hash(text); }

ScoreOutcome score_text(std::shared_ptr<LmState> state, std::string text) {
  LmState& lm = *state;

  bool careful = false;
  {
    auto fields = lm.status_fields.lock();
    if (!fields->model_enabled) return std::monostate{};
    if (!is_present(lm, lm.catalog.fast)) return std::monostate{};
    careful = fields->careful_enabled && careful_present(lm);
  }

  const std::uint64_t key = text_cache_key(text);
  auto cache = lm.last_score.lock();  // held to the end: runs go one at a time
  if (cache->has_value() && (*cache)->key == key && (*cache)->careful == careful) return (*cache)->result;

  ModelHandle fast;
  {
    auto slot = lm.fast_model.lock();
    if (!*slot) {
      ensure_backend_once();
      auto loaded = load_model_file(lm.model_path(lm.catalog.fast));
      if (auto* err = std::get_if<LmError>(&loaded)) return LmError{"load: " + err->message};
      *slot = std::get<ModelHandle>(std::move(loaded));
    }
    fast = *slot;
  }

  // Loading the fast model never counts in ms.
  const auto start = std::chrono::steady_clock::now();
  auto scored = score_fast(fast.get(), text);
  if (auto* err = std::get_if<LmError>(&scored)) return *err;
  ScoreResult result = std::get<ScoreResult>(std::move(scored));

  if (careful) {
    CarefulPair pair;
    {
      auto slot = lm.careful_models.lock();
      if (!slot->has_value()) {
        ensure_backend_once();
        auto base = load_model_file(lm.model_path(lm.catalog.careful_base));
        if (auto* err = std::get_if<LmError>(&base)) return LmError{"load: " + err->message};
        ensure_backend_once();
        auto instruct = load_model_file(lm.model_path(lm.catalog.careful_instruct));
        // The base model loaded just now is released with its handle.
        if (auto* err = std::get_if<LmError>(&instruct)) return LmError{"load: " + err->message};
        *slot = CarefulPair{std::get<ModelHandle>(std::move(base)), std::get<ModelHandle>(std::move(instruct))};
      }
      pair = **slot;
    }
    // Any failure of the ratio only leaves bino absent.
    auto ratio = binoculars_score(pair.base.get(), pair.instruct.get(), text);
    if (const float* bino = std::get_if<float>(&ratio)) result.bino = *bino;
  }

  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  result.ms = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;

  *cache = ScoreCache{key, careful, result};
  return result;
}

}  // namespace orv::lm
