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
    if (!fields->model_enabled) return std::nullopt;
    if (!is_present(lm, lm.catalog.fast)) return std::nullopt;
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
      if (!loaded) return Error{"load: " + loaded.error()};
      *slot = std::move(loaded).value();
    }
    fast = *slot;
  }

  // Loading the fast model never counts in ms.
  const auto start = std::chrono::steady_clock::now();
  auto scored = score_fast(fast.get(), text);
  if (!scored) return Error{scored.error()};
  ScoreResult result = std::move(scored).value();

  if (careful) {
    CarefulPair pair;
    {
      auto slot = lm.careful_models.lock();
      if (!slot->has_value()) {
        ensure_backend_once();
        auto base = load_model_file(lm.model_path(lm.catalog.careful_base));
        if (!base) return Error{"load: " + base.error()};
        ensure_backend_once();
        auto instruct = load_model_file(lm.model_path(lm.catalog.careful_instruct));
        // The base model loaded just now is released with its handle.
        if (!instruct) return Error{"load: " + instruct.error()};
        *slot = CarefulPair{std::move(base).value(), std::move(instruct).value()};
      }
      pair = **slot;
    }
    // Any failure of the ratio only leaves bino absent.
    auto ratio = binoculars_score(pair.base.get(), pair.instruct.get(), text);
    if (ratio) result.bino = *ratio;
  }

  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  result.ms = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;

  *cache = ScoreCache{key, careful, result};
  return result;
}

}  // namespace orv::lm
