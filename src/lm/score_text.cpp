#include "lm/score_text.h"

#include <chrono>
#include <optional>

#include "core/siphash.h"
#include "lm/careful.h"
#include "lm/score.h"
#include "lm/verify.h"

namespace orv::lm {

namespace {

// The file's verdict before its load: the kept one, or a check now (which waits
// for the checker when it is reading the same file). A file that cannot be
// examined is left to the load to report.
Scored<std::optional<FileIdentity>> check_before_load(LmState& lm, const ModelSource& source) {
  const auto verdict = check_file(lm, source);
  if (!verdict) return std::optional<FileIdentity>{};
  if (!verdict->usable()) return ScoreError{ScoreFailure::load, fault_detail(*verdict)};
  return std::optional<FileIdentity>{verdict->file};
}

// Loads a checked file. A load that fails is kept as the file's verdict, so it
// is not tried again while the file stays as it is.
Scored<ModelHandle> load_checked(LmState& lm, const ModelSource& source, const std::optional<FileIdentity>& file) {
  ensure_backend_once();
  auto loaded = load_model_file(lm.model_path(source));
  if (loaded) return std::move(loaded).value();
  // A load stopped because the program is ending says nothing about the file.
  const std::string& why = loaded.error().message;
  if (file && !model_work_stopped()) lm.checks.keep(source.file, FileVerdict{*file, FileFault::load, why});
  return ScoreError{ScoreFailure::load, why};
}

// The careful pair, checked and loaded; none when either file cannot be used.
std::optional<CarefulPair> load_careful(LmState& lm) {
  const Catalog& cat = lm.catalog;
  auto base = check_before_load(lm, cat.careful_base);
  if (!base) return std::nullopt;
  auto instruct = check_before_load(lm, cat.careful_instruct);
  if (!instruct) return std::nullopt;
  auto slot = lm.careful_models.lock();
  if (!slot->has_value()) {
    // The base model loaded just now is released with its handle.
    auto b = load_checked(lm, cat.careful_base, *base);
    if (!b) return std::nullopt;
    auto i = load_checked(lm, cat.careful_instruct, *instruct);
    if (!i) return std::nullopt;
    *slot = CarefulPair{std::move(b).value(), std::move(i).value()};
  }
  return *slot;
}

// Steps 2 to the end, under the cache lock.
ScoreOutcome measure(LmState& lm, const std::string& text, bool careful) {
  const std::uint64_t key = text_cache_key(text);
  auto cache = lm.last_score.lock();  // held to the end: runs go one at a time
  if (cache->has_value() && (*cache)->key == key && (*cache)->careful == careful) return (*cache)->result;

  // A file is checked before the slot is locked for its load: a check takes
  // seconds, and disabling or removing the model waits for that lock.
  ModelHandle fast = *lm.fast_model.lock();
  if (!fast) {
    auto checked = check_before_load(lm, lm.catalog.fast);
    if (!checked) return checked.error();
    auto slot = lm.fast_model.lock();
    if (!*slot) {
      auto loaded = load_checked(lm, lm.catalog.fast, *checked);
      if (!loaded) return loaded.error();
      *slot = std::move(loaded).value();
    }
    fast = *slot;
  }

  // Loading the fast model never counts in ms.
  const auto start = std::chrono::steady_clock::now();
  auto scored = score_fast(fast.get(), text);
  if (!scored) return scored.error();
  ScoreResult result = std::move(scored).value();

  if (careful) {
    // A careful file that cannot be used is kept and shown as the pair's
    // failure; the reading goes on without the ratio.
    std::optional<CarefulPair> pair = *lm.careful_models.lock();
    if (!pair) pair = load_careful(lm);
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
    if (!fields->part(Part::fast).enabled) return std::nullopt;
    if (!is_present(lm, cat.fast)) return std::nullopt;
    // A fast model found unusable as it is now is not tried again until it changes.
    if (auto v = verdict_now(lm, cat.fast); v && !v->usable()) return ScoreError{ScoreFailure::load, fault_detail(*v)};
    careful =
        fields->part(Part::careful).enabled && part_present(lm, Part::careful) && !found_unusable(lm, Part::careful);
  }
  return measure(lm, text, careful);
}

}  // namespace orv::lm
