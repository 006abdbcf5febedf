// Switching models on and off and removing them: settings file, slots, events, failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "core/os_error.h"
#include "fixtures/model_gen.h"
#include "lm/enable.h"
#include "lm/model_hooks.h"
#include "lm/score.h"
#include "lm/score_text.h"
#include "lm/verify.h"
#include "support.h"
#include "support/mounts.h"

namespace orv::lm {
namespace {

using lmtest::read_file;
using lmtest::RecordingEvents;
using lmtest::TempDir;
using lmtest::write_file;
namespace fs = std::filesystem;

// Three catalog entries with small declared sizes (10, 20 and 30 bytes) and 64-character digests
// of one repeated letter, so tests can write files of exactly the catalog size by hand.
Catalog small_catalog() {
  return Catalog{
      .fast = {"fast.gguf", "https://hub.test/fast.gguf", std::string(64, 'a'), 10},
      .careful_instruct = {"instruct.gguf", "https://hub.test/instruct.gguf", std::string(64, 'b'), 20},
      .careful_base = {"Base.gguf", "https://hub.test/Base.gguf", std::string(64, 'c'), 30},
  };
}

// A stand-in for a loaded model: only the slot's bookkeeping is under test here.
ModelHandle sentinel_model() {
  // A function-local static gives one stable, non-null address for every call, and the deleter
  // does nothing because nothing was allocated.
  static int token;
  return ModelHandle(reinterpret_cast<llama_model*>(&token), [](llama_model*) {});
}

// Returns the error message, or the fixed text "(no error)" on success, so an ASSERT_EQ against
// that text prints the real message when a command fails.
std::string error_of(const Result<LmStatus>& r) {
  if (!r) return r.error().message;
  return "(no error)";
}

// The models took no part: the command replies null.
bool no_result(const ScoreOutcome& o) { return o.ok() && !o.value(); }

// Callers check error_of first: this reads the value and is only meant for a successful result.
const LmStatus& status_of(const Result<LmStatus>& r) { return r.value(); }

// Each test gets a fresh temporary directory and an LmState built from default Settings and the
// small catalog. make_state builds a new state from the current models path, so it must be called
// again after data or models change.
class Enabling : public ::testing::Test {
 protected:
  void make_state(Settings settings = {}, Catalog cat = small_catalog()) {
    state = std::make_shared<LmState>(models, settings, std::move(cat));
  }
  void SetUp() override { make_state(); }
  std::string settings_text() const { return read_file(data / "settings.json"); }

  TempDir tmp;
  fs::path data = tmp.path() / "data";  // not created: the first write makes it
  fs::path models = data / "models";
  std::shared_ptr<LmState> state;
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
};

// Each lm_set_enabled call writes both flags to settings.json in a fixed key order and emits
// exactly one event, equal to the JSON of the status it returns.
TEST_F(Enabling, EachChangeIsWrittenAnnouncedAndReplied) {
  auto r = lm_set_enabled(state, events, Part::fast, true);
  ASSERT_EQ(error_of(r), "(no error)");
  EXPECT_TRUE(status_of(r).enabled);
  EXPECT_EQ(status_of(r).state, "absent");  // switching on needs no file and loads nothing
  EXPECT_EQ(settings_text(), R"j({"model_enabled":true,"careful_enabled":false})j");
  ASSERT_EQ(events->raw().size(), 1u);
  EXPECT_EQ(events->raw()[0], lm_status_json(status_of(r)));

  r = lm_set_enabled(state, events, Part::careful, true);
  EXPECT_TRUE(status_of(r).careful.enabled);
  EXPECT_EQ(settings_text(), R"j({"model_enabled":true,"careful_enabled":true})j");

  r = lm_set_enabled(state, events, Part::fast, false);
  EXPECT_EQ(settings_text(), R"j({"model_enabled":false,"careful_enabled":true})j");
  EXPECT_EQ(read_settings(data / "settings.json"), (Settings{false, true}));
  ASSERT_EQ(events->raw().size(), 3u);
  EXPECT_EQ(events->raw()[2], lm_status_json(status_of(r)));
  // No temporary file from the three settings writes is left in the data folder.
  EXPECT_EQ(lmtest::settings_temps(data), std::vector<std::string>{});
}

// The slots are filled by hand before switching on, to show that switching on neither loads nor
// clears them, while switching off empties each one.
TEST_F(Enabling, SwitchingOffEmptiesTheSlotAndOnLoadsNothing) {
  *state->fast_model.lock() = sentinel_model();
  *state->careful_models.lock() = CarefulPair{sentinel_model(), sentinel_model()};
  ASSERT_TRUE(set_enabled(*state, Part::fast, true).ok());
  ASSERT_TRUE(set_enabled(*state, Part::careful, true).ok());
  EXPECT_TRUE(*state->fast_model.lock());
  EXPECT_TRUE(state->careful_models.lock()->has_value());

  ASSERT_TRUE(set_enabled(*state, Part::fast, false).ok());
  ASSERT_TRUE(set_enabled(*state, Part::careful, false).ok());
  EXPECT_FALSE(*state->fast_model.lock());
  EXPECT_FALSE(state->careful_models.lock()->has_value());
}

// The data folder was never made. Saving the careful flag fails with the folder named and emits
// nothing, but the flag stays on in memory. Switching the fast model on then succeeds, and the
// file it writes carries the careful flag too.
TEST_F(Enabling, DeletedDataDirectoryIsRecreatedOnlyForTheFastModel) {
  auto r = lm_set_enabled(state, events, Part::careful, true);
  EXPECT_EQ(error_of(r), "Could not save to " + folder_as_shown(data) + ": the folder does not exist.");
  EXPECT_TRUE(events->raw().empty());
  EXPECT_TRUE(build_lm_status(*state).careful.enabled);  // kept in memory

  r = lm_set_enabled(state, events, Part::fast, true);
  ASSERT_EQ(error_of(r), "(no error)");
  EXPECT_EQ(settings_text(), R"j({"model_enabled":true,"careful_enabled":true})j");
}

// One way to make the settings write fail: prepare arranges the data folder, and errnum is the OS
// error the reply text is expected to be built from.
struct WriteFailure {
  const char* name;
  std::function<void(const fs::path& data)> prepare;
  int errnum;
};
void PrintTo(const WriteFailure& c, std::ostream* os) { *os << c.name; }

struct Command {
  const char* name;
  std::function<Result<LmStatus>(const std::shared_ptr<LmState>&, const std::shared_ptr<LmEvents>&)> run;
  bool fast_after;       // model_enabled in memory afterwards
  bool careful_after;    // careful_enabled in memory afterwards
  bool fast_slot_after;  // the removals drop their model before they write
  bool careful_slot_after;
};
void PrintTo(const Command& c, std::ostream* os) { *os << c.name; }

// Runs every pairing of a write failure with a command, 2 × 4 = 8 cases.
class SettingsWriteFails : public Enabling, public ::testing::WithParamInterface<std::tuple<WriteFailure, Command>> {};

TEST_P(SettingsWriteFails, ReplyTheOsTextAndEmitNothing) {
  const auto& [failure, command] = GetParam();
  // Both flags start on and both slots are filled, so every command has something to switch off or
  // drop.
  make_state(Settings{true, true});
  fs::create_directories(data);
  failure.prepare(data);
  *state->fast_model.lock() = sentinel_model();
  *state->careful_models.lock() = CarefulPair{sentinel_model(), sentinel_model()};

  auto r = command.run(state, events);
  // The expected reply is the text save_failure_text builds from the folder and that errno.
  EXPECT_EQ(error_of(r), save_failure_text(data, failure.errnum));
  EXPECT_TRUE(events->raw().empty());
  const LmStatus s = build_lm_status(*state);
  EXPECT_EQ(s.enabled, command.fast_after);
  EXPECT_EQ(s.careful.enabled, command.careful_after);
  // A model being switched off stays loaded when its choice could not be saved.
  EXPECT_EQ(static_cast<bool>(*state->fast_model.lock()), command.fast_slot_after);
  EXPECT_EQ(state->careful_models.lock()->has_value(), command.careful_slot_after);
  EXPECT_EQ(lmtest::settings_temps(data), std::vector<std::string>{});
}

// From the table: a switch-off clears its flag in memory even though the save failed, but leaves
// its model loaded. A removal clears the flag and also empties its slot. The other part's flag and
// slot stay as they were.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsWriteFails,
    ::testing::Combine(
        ::testing::Values(WriteFailure{"settings_is_a_directory",
                                       [](const fs::path& d) { fs::create_directories(d / "settings.json" / "x"); },
                                       EISDIR},
                          WriteFailure{"data_dir_is_a_file",
                                       [](const fs::path& d) {
                                         // With a plain file where the data folder should be,
                                         // every write under that path fails with ENOTDIR.
                                         fs::remove_all(d);
                                         write_file(d, "not a directory");
                                       },
                                       ENOTDIR}),
        ::testing::Values(
            Command{"set_enabled_off", [](auto& s, auto& e) { return lm_set_enabled(s, e, Part::fast, false); }, false,
                    true, true, true},
            Command{"careful_off", [](auto& s, auto& e) { return lm_set_enabled(s, e, Part::careful, false); }, true,
                    false, true, true},
            Command{"remove", [](auto& s, auto& e) { return lm_remove(s, e, Part::fast); }, false, true, false, true},
            Command{"careful_remove", [](auto& s, auto& e) { return lm_remove(s, e, Part::careful); }, true, false,
                    true, false})),
    [](const auto& info) { return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name; });

// Sets up a full verified fast file, a .part file, a stored error, a downloaded counter of 10 and
// a kept load failure. Removal must clear the files, the slot, the error, the record and the
// verdict, and leave the counter at 10.
TEST_F(Enabling, RemoveDeletesFileAndPartClearsErrorKeepsProgress) {
  const Catalog& cat = state->catalog;
  write_file(models / cat.fast.file, std::string(cat.fast.size, 'x'));
  write_file(models / (cat.fast.file + ".part"), "partial");
  const FileIdentity placed = *file_identity(models / cat.fast.file);
  record_verified(models, cat.fast, placed);
  ASSERT_TRUE(set_enabled(*state, Part::fast, true).ok());
  *state->fast_model.lock() = sentinel_model();
  {
    auto f = state->status_fields.lock();
    f->part(Part::fast).error = "Download cancelled.";
    f->part(Part::fast).downloaded = 10;
  }
  lmtest::keep_verdict(*state, cat.fast, FileFault::load, "null result from llama cpp");
  auto r = lm_remove(state, events, Part::fast);
  ASSERT_EQ(error_of(r), "(no error)");
  const LmStatus& s = status_of(r);
  EXPECT_EQ(s.state, "absent");
  EXPECT_FALSE(s.error.has_value());
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.downloaded, 10u);
  EXPECT_FALSE(fs::exists(models / cat.fast.file));
  EXPECT_FALSE(fs::exists(models / (cat.fast.file + ".part")));
  EXPECT_FALSE(*state->fast_model.lock());
  EXPECT_EQ(settings_text(), R"j({"model_enabled":false,"careful_enabled":false})j");
  // Neither the record nor a kept failure speaks for a later file of that name.
  EXPECT_FALSE(is_verified(models, cat.fast, placed));
  EXPECT_FALSE(state->checks.verdict(cat.fast.file, placed));
  ASSERT_EQ(events->raw().size(), 1u);
  EXPECT_EQ(events->raw()[0], lm_status_json(s));

  // Nothing left to remove: still succeeds and announces.
  r = lm_remove(state, events, Part::fast);
  EXPECT_EQ(error_of(r), "(no error)");
  EXPECT_EQ(events->raw().size(), 2u);
}

// The data folder refuses the write (read-only, or a full disk): each command
// answers in words, with the folder named, and announces nothing.
TEST_F(Enabling, ReadOnlyOrFullDataFolderIsSaidWithTheFolder) {
  // Only the reply text and the events are checked here. The flag and slot fields of Command are
  // left false and not read.
  const Command commands[] = {
      {"set_enabled_off", [](auto& s, auto& e) { return lm_set_enabled(s, e, Part::fast, false); }, false, true, false,
       false},
      {"careful_on", [](auto& s, auto& e) { return lm_set_enabled(s, e, Part::careful, true); }, true, true, false,
       false},
      {"careful_remove", [](auto& s, auto& e) { return lm_remove(s, e, Part::careful); }, true, false, false, false},
  };
  // Each of the 3 commands runs against a read-only and a full data folder, 6 cases. Each case has
  // its own folder, settings file, state and event recorder.
  for (const bool full : {false, true}) {
    for (const auto& command : commands) {
      SCOPED_TRACE(std::string(full ? "full, " : "read-only, ") + command.name);
      test_support::Mounts mounts;
      std::string why;
      // Skips the whole test when the mount helper cannot provide the mounts it needs.
      if (!mounts.ready(why)) GTEST_SKIP() << why;
      TempDir own;
      data = own.path() / "data";
      models = data / "models";
      fs::create_directories(data);
      write_file(data / "settings.json", R"({"model_enabled":true,"careful_enabled":false})");
      make_state(Settings{true, false});
      // The mount is applied after settings.json is written and the state is built, so only the
      // command's own write meets it.
      ASSERT_TRUE(full ? mounts.full(data, {"models"}) : mounts.read_only(data));
      events = std::make_shared<RecordingEvents>();
      auto r = command.run(state, events);
      EXPECT_EQ(error_of(r), "Could not save to " + folder_as_shown(data) + ": " +
                                 (full ? "the disk is full." : "the folder is read-only."));
      EXPECT_TRUE(events->raw().empty());
      // Only the read-only case checks that settings.json kept its old contents.
      if (!full) {
        EXPECT_EQ(settings_text(), R"({"model_enabled":true,"careful_enabled":false})");
      }
    }
  }
}

// A directory in the fast file's place makes its removal fail. The slot is emptied first, but the
// .part file, stored error, enabled flag, settings file and events all stay as they were.
TEST_F(Enabling, FailedRemovalOfTheFastFileChangesNothingElse) {
  const Catalog& cat = state->catalog;
  // A directory in the file's place cannot be unlinked.
  write_file(models / cat.fast.file / "inner", "x");
  write_file(models / (cat.fast.file + ".part"), "partial");
  ASSERT_TRUE(set_enabled(*state, Part::fast, true).ok());
  *state->fast_model.lock() = sentinel_model();
  state->status_fields.lock()->part(Part::fast).error = "Download cancelled.";

  auto r = lm_remove(state, events, Part::fast);
  EXPECT_EQ(error_of(r),
            "Could not remove the model from " + folder_as_shown(models) + ": Is a directory (os error 21).");
  EXPECT_FALSE(*state->fast_model.lock());  // dropped from memory first
  EXPECT_TRUE(fs::exists(models / (cat.fast.file + ".part")));
  const LmStatus s = build_lm_status(*state);
  EXPECT_EQ(s.error, "Download cancelled.");
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(settings_text(), R"j({"model_enabled":true,"careful_enabled":false})j");
  EXPECT_TRUE(events->raw().empty());
}

// Only the base file and an instruct .part exist. Removing the careful part deletes what is there
// of its files and leaves the fast file alone; the fast file reads "ready" through its kept
// verdict.
TEST_F(Enabling, RemoveCarefulWithOneFileAndParts) {
  const Catalog& cat = state->catalog;
  write_file(models / cat.careful_base.file, std::string(cat.careful_base.size, 'x'));
  write_file(models / (cat.careful_instruct.file + ".part"), "partial");
  write_file(models / cat.fast.file, std::string(cat.fast.size, 'x'));
  lmtest::keep_verdict(*state, cat.fast);
  ASSERT_TRUE(set_enabled(*state, Part::careful, true).ok());
  *state->careful_models.lock() = CarefulPair{sentinel_model(), sentinel_model()};
  state->status_fields.lock()->part(Part::careful).error = "Download interrupted: x";

  auto r = lm_remove(state, events, Part::careful);
  ASSERT_EQ(error_of(r), "(no error)");
  const LmStatus& s = status_of(r);
  EXPECT_EQ(s.careful.state, "absent");
  EXPECT_FALSE(s.careful.error.has_value());
  EXPECT_FALSE(s.careful.enabled);
  EXPECT_EQ(s.state, "ready");  // the fast model is not touched
  EXPECT_FALSE(fs::exists(models / cat.careful_base.file));
  EXPECT_FALSE(fs::exists(models / (cat.careful_instruct.file + ".part")));
  EXPECT_TRUE(fs::exists(models / cat.fast.file));
  EXPECT_FALSE(state->careful_models.lock()->has_value());
  // model_enabled is false because the fast part was never switched on in this test.
  EXPECT_EQ(settings_text(), R"j({"model_enabled":false,"careful_enabled":false})j");
  EXPECT_EQ(events->raw().size(), 1u);
}

// A scoring run keeps its own reference: dropping the model from its slot, by
// switching off or by removal, does not pull it from under the run.
class DuringScoring : public Enabling, public ::testing::WithParamInterface<bool> {};

// The first scoring run loads the real generated model into the fast slot. Copying the handle out
// stands for the reference a run keeps.
TEST_P(DuringScoring, TheRunFinishesWithItsOwnReference) {
  const bool remove = GetParam();
  fs::create_directories(models);
  const fs::path file = models / "fast.gguf";
  testmodels::write_model(testmodels::ModelSpec{}, file.string());
  Catalog cat = small_catalog();
  // Size and digest come from the generated file, so it matches the catalog and can be loaded.
  cat.fast.size = fs::file_size(file);
  cat.fast.sha256 = lmtest::sha256_hex(read_file(file));
  make_state(Settings{true, false}, cat);

  const std::string text = "The quick brown fox jumps over the lazy dog, again and again and again.";
  auto first = score_text(state, text);
  ASSERT_TRUE((first.ok() && first.value()));
  ModelHandle held = *state->fast_model.lock();  // what a run takes from the slot
  ASSERT_TRUE(held);

  auto r = remove ? lm_remove(state, events, Part::fast) : lm_set_enabled(state, events, Part::fast, false);
  ASSERT_EQ(error_of(r), "(no error)");
  EXPECT_FALSE(*state->fast_model.lock());
  // A use count of 1 means this copy is the only owner left after the slot is cleared, so the
  // model stays alive only through it.
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_EQ(fs::exists(file), !remove);

  // Scoring again on the held model must give the same count, log-likelihood and tokens as the
  // first run.
  auto again = score_fast(held.get(), text);
  ASSERT_TRUE(again.ok());
  const auto& a = first.value().value();
  const auto& b = again.value();
  EXPECT_EQ(a.n, b.n);
  EXPECT_EQ(a.ll, b.ll);
  EXPECT_EQ(a.tokens, b.tokens);
}

// The same with a real run under way: it has taken the fast model and waits
// for the careful slot, which the test holds, while the model is switched off
// or removed. It completes; later runs see the change, and the cached result
// answers again once the model is back on.
TEST_P(DuringScoring, ARunUnderWayCompletes) {
  const bool remove = GetParam();
  fs::create_directories(models);
  Catalog cat = small_catalog();
  std::uint64_t seed = 1;
  // Seeds 1, 2 and 3 make the three generated files differ. Each catalog size and digest is taken
  // from its file.
  for (ModelSource* source : {&cat.fast, &cat.careful_instruct, &cat.careful_base}) {
    const fs::path file = models / source->file;
    testmodels::ModelSpec spec;
    spec.seed = seed++;
    testmodels::write_model(spec, file.string());
    source->size = fs::file_size(file);
    source->sha256 = lmtest::sha256_hex(read_file(file));
  }
  make_state(Settings{true, true}, cat);
  const std::string text = "The quick brown fox jumps over the lazy dog, again and again and again.";

  ScoreOutcome run_out;
  std::thread run;
  {
    // Held only to pause the run at a known point; nothing else here waits for it.
    auto careful_slot = state->careful_models.lock();
    // The run starts while this scope holds the careful slot's lock, so it cannot get past that
    // lock until the block ends.
    run = std::thread([&] { run_out = score_text(state, text); });
    // Once the fast model is in its slot the run holds its own reference too.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!*state->fast_model.lock() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(*state->fast_model.lock());

    auto r = remove ? lm_remove(state, events, Part::fast) : lm_set_enabled(state, events, Part::fast, false);
    EXPECT_EQ(error_of(r), "(no error)");
    EXPECT_FALSE(*state->fast_model.lock());
    EXPECT_EQ(fs::exists(models / cat.fast.file), !remove);
  }
  // The careful lock was released at the end of the block above, which lets the run finish before
  // it is joined.
  run.join();
  ASSERT_TRUE((run_out.ok() && run_out.value()));
  const ScoreResult& done = run_out.value().value();
  EXPECT_GT(done.n, 0u);
  EXPECT_TRUE(done.bino.has_value());

  // With the fast part now off, a new run replies null.
  EXPECT_TRUE(no_result(score_text(state, text)));
  // Turns the fast part back on in memory only; no settings are written.
  state->status_fields.lock()->part(Part::fast).enabled = true;
  // The decode count is taken here so the switch-off case can show that the answer came from the
  // cache, with no new decoding.
  const auto decodes = decode_count();
  const ScoreOutcome after = score_text(state, text);
  if (remove) {
    EXPECT_TRUE(no_result(after)) << "the file is gone";
  } else {
    ASSERT_TRUE((after.ok() && after.value()));
    EXPECT_EQ(after.value().value(), done) << "the cache survives switching off";
    EXPECT_EQ(decode_count(), decodes);
  }
}

// Each DuringScoring test runs twice, named switch_off and remove.
INSTANTIATE_TEST_SUITE_P(Table, DuringScoring, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "remove" : "switch_off"; });

}  // namespace
}  // namespace orv::lm
