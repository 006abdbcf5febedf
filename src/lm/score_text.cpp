#include "lm/score_text.h"

#include <chrono>
#include <optional>
#include <vector>

#include "core/siphash.h"
#include "lm/careful.h"
#include "lm/score.h"
#include "lm/verify.h"

namespace orv::lm {

namespace {

// A model file that failed before its use in this run.
struct Failure {
  const ModelSource* source;
  UnusableFile unusable;
};

// Checks the file (unless the record vouches for it), then loads it. A failure
// of either is noted in `failures`, with the file's identity, and answered as
// "load: {}".
Result<ModelHandle> check_and_load(LmState& lm, const ModelSource& source, std::vector<Failure>& failures) {
  const CheckBeforeUse checked = check_before_use(lm.models_dir, source);
  auto fail = [&](const std::string& why) -> Result<ModelHandle> {
    if (checked.file) failures.push_back({&source, {*checked.file, why}});
    return Error{"load: " + why};
  };
  if (checked.why) return fail(*checked.why);
  ensure_backend_once();
  auto loaded = load_model_file(lm.model_path(source));
  // A load stopped because the program is ending says nothing about the file.
  if (!loaded && model_work_stopped()) return Error{"load: " + loaded.error()};
  if (!loaded) return fail(loaded.error());
  return loaded;
}

// Steps 2 to the end, under the cache lock; failures are kept by the caller
// once that lock is released.
ScoreOutcome measure(LmState& lm, const std::string& text, bool careful, std::vector<Failure>& failures) {
  const std::uint64_t key = text_cache_key(text);
  auto cache = lm.last_score.lock();  // held to the end: runs go one at a time
  if (cache->has_value() && (*cache)->key == key && (*cache)->careful == careful) return (*cache)->result;

  ModelHandle fast;
  {
    auto slot = lm.fast_model.lock();
    if (!*slot) {
      auto loaded = check_and_load(lm, lm.catalog.fast, failures);
      if (!loaded) return Error{loaded.error()};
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
    std::optional<CarefulPair> pair;
    {
      auto slot = lm.careful_models.lock();
      if (!slot->has_value()) {
        // A careful file that cannot be used is kept and shown as the pair's
        // failure; the reading goes on without the ratio. The base model
        // loaded just now is released with its handle.
        if (auto base = check_and_load(lm, lm.catalog.careful_base, failures)) {
          if (auto instruct = check_and_load(lm, lm.catalog.careful_instruct, failures))
            *slot = CarefulPair{std::move(base).value(), std::move(instruct).value()};
        }
      }
      if (slot->has_value()) pair = **slot;
    }
    if (pair) {
      // Any failure of the ratio only leaves bino absent.
      auto ratio = binoculars_score(pair->base.get(), pair->instruct.get(), text);
      if (ratio) result.bino = *ratio;
    } else {
      careful = false;  // what the result is: a measurement without the pair
    }
  }

  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  result.ms = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;

  *cache = ScoreCache{key, careful, result};
  return result;
}

}  // namespace

std::uint64_t text_cache_key(std::string_view text) { return text_hash(text); }

ScoreOutcome score_text(std::shared_ptr<LmState> state, std::string text) {
  LmState& lm = *state;
  const Catalog& cat = lm.catalog;

  bool careful = false;
  {
    auto fields = lm.status_fields.lock();
    if (!fields->model_enabled) return std::nullopt;
    if (!is_present(lm, cat.fast)) return std::nullopt;
    // A fast model that failed as it is now is not tried again until it changes.
    if (auto why = unusable_now(lm, *fields, cat.fast)) return Error{"load: " + *why};
    careful = fields->careful_enabled && careful_present(lm) && !unusable_now(lm, *fields, cat.careful_base) &&
              !unusable_now(lm, *fields, cat.careful_instruct);
  }

  std::vector<Failure> failures;
  ScoreOutcome outcome = measure(lm, text, careful, failures);

  // Kept after the cache lock is released: nothing takes the status lock while
  // holding another.
  if (!failures.empty()) {
    {
      auto fields = lm.status_fields.lock();
      for (const auto& f : failures) fields->unusable[f.source->file] = f.unusable;
    }
    lm.unusable_marks.fetch_add(1);
  }
  return outcome;
}

}  // namespace orv::lm
