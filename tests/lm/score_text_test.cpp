// Scoring runs end to end: checks, cache, lazy loading, careful mode, threads.
#include <gtest/gtest.h>

#include <fstream>
#include <latch>
#include <thread>
#include <vector>

#include "llama.h"
#include "lm/model_hooks.h"
#include "lm/result_json.h"
#include "lm/score_text.h"
#include "lm/verify.h"
#include "lm_test_util.h"

namespace orv::lm {
namespace {

using test::TempDir;
using testmodels::Vocab;
namespace fs = std::filesystem;

const std::string kText = test::words(20) + " is a quiet model";
const std::string kOther = test::words(12) + " of many words";

ModelSource source_of(const fs::path& file, std::uint64_t size_delta = 0) {
  return {file.filename().string(), "https://127.0.0.1:1/" + file.filename().string(), test::sha256_of_file(file),
          fs::file_size(file) + size_delta};
}

class ScoreText : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(models_);
    test::write_model(models_ / "fast.gguf", test::byte_spec(1));
    test::write_model(models_ / "base.gguf", test::byte_spec(2));
    test::write_model(models_ / "instruct.gguf", test::byte_spec(3));
    catalog_ = {source_of(models_ / "fast.gguf"), source_of(models_ / "instruct.gguf"),
                source_of(models_ / "base.gguf")};
  }
  std::shared_ptr<LmState> state(Settings settings = {true, false}) {
    return std::make_shared<LmState>(models_, settings, catalog_);
  }
  static void set_flags(LmState& s, bool model, bool careful) {
    auto f = s.status_fields.lock();
    f->part(Part::fast).enabled = model;
    f->part(Part::careful).enabled = careful;
  }
  TempDir dir_;
  fs::path models_ = dir_ / "models";
  Catalog catalog_;
};

// The models took no part: the command replies null.
bool no_result(const ScoreOutcome& o) { return o.ok() && !o.value(); }

ScoreResult result_of(const ScoreOutcome& o) {
  if (!o) ADD_FAILURE() << "error: " << score_error_text(o.error());
  if (no_result(o)) ADD_FAILURE() << "no result";
  if (o.ok() && o.value()) return *o.value();
  return {};
}

std::string error_of(const ScoreOutcome& o) {
  if (!o) return score_error_text(o.error());
  ADD_FAILURE() << "expected an error";
  return {};
}

TEST_F(ScoreText, NoResultWhenTheModelMayNotTakePart) {
  auto lm = state({false, true});
  EXPECT_TRUE(no_result(score_text(lm, kText))) << "disabled";

  // A cached result is not returned once the model is disabled.
  set_flags(*lm, true, false);
  result_of(score_text(lm, kText));
  set_flags(*lm, false, false);
  EXPECT_TRUE(no_result(score_text(lm, kText))) << "disabled after caching";

  for (std::int64_t delta : {-1, 1}) {
    Catalog c = catalog_;
    c.fast.size = static_cast<std::uint64_t>(static_cast<std::int64_t>(c.fast.size) + delta);
    auto other = std::make_shared<LmState>(models_, Settings{true, false}, c);
    const auto before = decode_count();
    EXPECT_TRUE(no_result(score_text(other, kText))) << delta;
    EXPECT_FALSE(*other->fast_model.lock()) << "no load attempted";
    EXPECT_EQ(decode_count(), before);
  }

  fs::remove(models_ / "fast.gguf");
  set_flags(*lm, true, false);
  EXPECT_TRUE(no_result(score_text(lm, kText))) << "file gone";
}

TEST_F(ScoreText, OneEntryCacheAnswersTheSameTextOnly) {
  auto lm = state();
  const auto d0 = decode_count();
  const ScoreResult first = result_of(score_text(lm, kText));
  EXPECT_EQ(first.n, 23u);
  EXPECT_FALSE(first.bino);
  EXPECT_EQ(decode_count(), d0 + 1);
  EXPECT_EQ(result_of(score_text(lm, kText)), first) << "cached copy, ms included";
  EXPECT_EQ(decode_count(), d0 + 1);

  const ScoreResult other = result_of(score_text(lm, kOther));
  EXPECT_NE(other, first);
  EXPECT_EQ(decode_count(), d0 + 2);
  const ScoreResult again = result_of(score_text(lm, kText));  // evicted: measured anew
  EXPECT_EQ(decode_count(), d0 + 3);
  ScoreResult a = again, f = first;
  a.ms = f.ms = 0;
  EXPECT_EQ(a, f) << "same numbers from a fresh run";
}

TEST_F(ScoreText, TooShortLeavesCacheAndModel) {
  auto lm = state();
  const ScoreResult first = result_of(score_text(lm, kText));
  EXPECT_EQ(error_of(score_text(lm, test::words(7))), "too short");
  EXPECT_EQ(error_of(score_text(lm, "")), "too short");
  EXPECT_TRUE(*lm->fast_model.lock()) << "fast model stays loaded";
  const auto d = decode_count();
  EXPECT_EQ(result_of(score_text(lm, kText)), first);
  EXPECT_EQ(decode_count(), d);
}

TEST_F(ScoreText, CarefulDecisionIsPartOfTheKey) {
  auto lm = state({true, true});
  const auto d0 = decode_count();
  const ScoreResult careful = result_of(score_text(lm, kText));
  ASSERT_TRUE(careful.bino.has_value());
  EXPECT_LT(*careful.bino, 0.0f);
  EXPECT_EQ(decode_count(), d0 + 3) << "fast, base and instruct";
  EXPECT_TRUE(lm->careful_models.lock()->has_value());
  EXPECT_EQ(result_of(score_text(lm, kText)), careful);
  EXPECT_EQ(decode_count(), d0 + 3);

  set_flags(*lm, true, false);
  const ScoreResult plain = result_of(score_text(lm, kText));
  EXPECT_FALSE(plain.bino);
  EXPECT_EQ(plain.ll, careful.ll);
  EXPECT_EQ(decode_count(), d0 + 4);

  // Careful switched on but the instruct file missing: decided false, so the
  // entry stored with careful false answers.
  fs::remove(models_ / "instruct.gguf");
  set_flags(*lm, true, true);
  EXPECT_EQ(result_of(score_text(lm, kText)), plain);
  EXPECT_EQ(decode_count(), d0 + 4);
}

TEST_F(ScoreText, CarefulRatioFailureLeavesBinoAbsentAndIsCached) {
  test::write_model(models_ / "instruct.gguf", test::byte_spec(3, Vocab::bytes_other_merges));
  catalog_.careful_instruct = source_of(models_ / "instruct.gguf");
  auto lm = state({true, true});
  const std::string text = kText + " caf\xC3\xA9";
  const auto d0 = decode_count();
  const ScoreResult r = result_of(score_text(lm, text));
  EXPECT_FALSE(r.bino) << "tokenizers differ";
  EXPECT_EQ(decode_count(), d0 + 1);
  EXPECT_EQ(result_of(score_text(lm, text)), r);
  EXPECT_EQ(decode_count(), d0 + 1);
}

// Damage of the kinds a user's disk can hold, each in a file of its catalog size.
enum class Damage { zeroed, half_zeroed };

void damage(const fs::path& file, Damage kind) {
  const auto size = fs::file_size(file);
  std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
  const std::uintmax_t from = kind == Damage::zeroed ? 0 : size / 2;
  io.seekp(static_cast<std::streamoff>(from));
  io << std::string(size - from, '\0');
}

// Why the file, as it is now, cannot be used, as a failed reading says it.
std::optional<std::string> kept_why(LmState& lm, const std::string& file) {
  const auto now = file_identity(lm.models_dir / file);
  const auto v = now ? lm.checks.verdict(file, *now) : std::nullopt;
  if (!v || v->usable()) return std::nullopt;
  return fault_detail(*v);
}

// A fast model file that is not the catalog's (damaged in place) or that
// llama.cpp cannot load is found before its use, kept as unusable, and not tried
// again until the file changes.
TEST_F(ScoreText, UnusableFastModelIsKeptUntilTheFileChanges) {
  const std::string good = test::read_bytes(models_ / "fast.gguf");
  struct Case {
    const char* name;
    Damage kind;
    bool digest_of_damaged;  // the catalog names the damaged bytes: the check passes, the load fails
    std::string why;
  };
  const Case cases[] = {
      {"zero-filled", Damage::zeroed, false, CHECKSUM_MISMATCH},
      {"half zeroed", Damage::half_zeroed, false, CHECKSUM_MISMATCH},
      {"zero-filled, its own digest", Damage::zeroed, true, "null result from llama cpp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_bytes(models_ / "fast.gguf", good);
    damage(models_ / "fast.gguf", c.kind);
    if (c.kind == Damage::half_zeroed) {
      // What the check guards against: these bytes load and would give numbers.
      EXPECT_TRUE(test::load_or_die(models_ / "fast.gguf"));
    }
    if (c.digest_of_damaged) catalog_.fast.sha256 = test::sha256_of_file(models_ / "fast.gguf");
    auto lm = state();
    const auto kept = lm->checks.kept_count();
    const auto checks = model_check_count();
    EXPECT_EQ(error_of(score_text(lm, kText)), "load: " + c.why);
    EXPECT_EQ(model_check_count(), checks + 1);
    EXPECT_EQ(kept_why(*lm, "fast.gguf"), c.why);
    const auto after = lm->checks.kept_count();
    EXPECT_GT(after, kept) << "the caller announces it";
    EXPECT_FALSE(*lm->fast_model.lock());

    // The same file again: the kept failure answers, without a check or a load.
    EXPECT_EQ(error_of(score_text(lm, kOther)), "load: " + c.why);
    EXPECT_EQ(model_check_count(), checks + 1);
    EXPECT_EQ(lm->checks.kept_count(), after);

    // The file changed (a good copy written over it): tried afresh.
    test::write_bytes(models_ / "fast.gguf", good);
    test::touch_later(models_ / "fast.gguf");
    if (!c.digest_of_damaged) {
      EXPECT_EQ(result_of(score_text(lm, kText)).n, 23u);
    }
    catalog_.fast.sha256 = test::sha256_of_file(models_ / "fast.gguf");
  }
}

// A careful file that cannot be used is kept as the pair's failure; the reading
// still comes, without the ratio, and the pair is not tried again.
TEST_F(ScoreText, UnusableCarefulFileLeavesTheRatioOut) {
  damage(models_ / "instruct.gguf", Damage::zeroed);
  auto lm = state({true, true});
  const auto d0 = decode_count();
  const ScoreResult first = result_of(score_text(lm, kText));
  EXPECT_FALSE(first.bino);
  EXPECT_EQ(decode_count(), d0 + 1) << "the fast model only";
  EXPECT_EQ(kept_why(*lm, "instruct.gguf"), CHECKSUM_MISMATCH);
  EXPECT_FALSE(kept_why(*lm, "base.gguf"));
  EXPECT_FALSE(lm->careful_models.lock()->has_value());

  const auto checks = model_check_count();
  EXPECT_EQ(result_of(score_text(lm, kText)), first) << "the entry stored without the pair answers";
  EXPECT_EQ(model_check_count(), checks);
  EXPECT_FALSE(result_of(score_text(lm, kOther)).bino);
  EXPECT_EQ(model_check_count(), checks);
}

// A file is read whole once: the record beside the models vouches for it while
// its size, modification time and inode stay as they were checked.
TEST_F(ScoreText, CheckedOnceWhileTheFileIsUnchanged) {
  const auto checks = model_check_count();
  result_of(score_text(state(), kText));
  EXPECT_EQ(model_check_count(), checks + 1);
  EXPECT_TRUE(fs::exists(models_ / VERIFIED_RECORD));
  result_of(score_text(state(), kText));  // a new start
  EXPECT_EQ(model_check_count(), checks + 1) << "vouched for by the record";

  // Changed since (same bytes, a new modification time): checked again.
  fs::last_write_time(models_ / "fast.gguf", fs::last_write_time(models_ / "fast.gguf") + std::chrono::seconds(5));
  result_of(score_text(state(), kText));
  EXPECT_EQ(model_check_count(), checks + 2);
  result_of(score_text(state(), kText));
  EXPECT_EQ(model_check_count(), checks + 2);

  // A copy under the same name has another inode.
  fs::copy_file(models_ / "fast.gguf", models_ / "copy.gguf");
  fs::rename(models_ / "copy.gguf", models_ / "fast.gguf");
  result_of(score_text(state(), kText));
  EXPECT_EQ(model_check_count(), checks + 3);

  // A damaged or foreign record vouches for nothing.
  for (const char* record : {"{", "[]", R"({"fast.gguf":{"sha256":"x"}})", ""}) {
    test::write_bytes(models_ / VERIFIED_RECORD, record);
    const auto before = model_check_count();
    result_of(score_text(state(), kText));
    EXPECT_EQ(model_check_count(), before + 1) << record;
  }
  // The digest in the record must be the catalog's.
  const auto before = model_check_count();
  catalog_.fast.sha256 = std::string(64, 'b');
  EXPECT_EQ(error_of(score_text(state(), kText)), std::string("load: ") + CHECKSUM_MISMATCH);
  EXPECT_EQ(model_check_count(), before + 1);
}

TEST_F(ScoreText, RunsFromTwoThreadsAtOnce) {
  auto lm = state();
  for (const bool same : {true, false}) {
    const auto d0 = decode_count();
    ScoreOutcome out[2];
    std::latch start(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        out[i] = score_text(lm, same ? kText + "!" : (i == 0 ? kText + "?" : kOther + "?"));
      });
    for (auto& t : threads) t.join();
    const ScoreResult a = result_of(out[0]), b = result_of(out[1]);
    if (same) {
      EXPECT_EQ(a, b) << "the second is the cached copy";
      EXPECT_EQ(decode_count(), d0 + 1);
    } else {
      EXPECT_NE(a.n, b.n);
      EXPECT_EQ(decode_count(), d0 + 2);
    }
  }
}

TEST(LoadModelFile, ErrorTexts) {
  TempDir dir;
  std::ofstream(dir / "junk.gguf") << "not a model";
  struct Case {
    fs::path path;
    std::string error;
  };
  const Case cases[] = {
      {dir / "junk.gguf", "null result from llama cpp"},
      {dir / "missing.gguf", "null result from llama cpp"},
      {fs::path("/tmp/bad\xFF"
                "name.gguf"),
       "failed to convert path /tmp/bad\xEF\xBF\xBDname.gguf to str"},
      {fs::path(std::string("/tmp/nul\0byte.gguf", 18)),
       "null byte in string nul byte found in provided data at position: 8"},
  };
  for (const auto& c : cases) {
    auto r = load_model_file(c.path);
    ASSERT_TRUE(!r.ok()) << c.path;
    EXPECT_EQ(r.error().message, c.error);
  }
  EXPECT_EQ(model_params().n_gpu_layers, MODEL_GPU_LAYERS);
}

// What the program does when it ends during a reading: llama.cpp is told to stop
// (between graph nodes, and while loading), so the reading ends without a result.
TEST_F(ScoreText, StoppedModelWorkEndsLoadsAndDecodes) {
  struct Resume {
    ~Resume() { stop_model_work(false); }
  } resume;
  auto lm = state();
  stop_model_work();
  EXPECT_EQ(error_of(score_text(lm, kText)), "load: null result from llama cpp");
  EXPECT_FALSE(*lm->fast_model.lock());

  stop_model_work(false);
  const ScoreResult first = result_of(score_text(lm, kText));
  stop_model_work();
  const auto decodes = decode_count();
  EXPECT_EQ(error_of(score_text(lm, kOther)), "decode: Decode Error 2: Aborted");
  EXPECT_EQ(decode_count(), decodes + 1) << "the decode started and was stopped";
  EXPECT_EQ(result_of(score_text(lm, kText)), first) << "the cache is untouched";

  stop_model_work(false);
  result_of(score_text(lm, kOther));
}

TEST(EnsureBackendOnce, ConcurrentFirstCallsInitialiseOnce) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      start.arrive_and_wait();
      ensure_backend_once();
    });
  for (auto& t : threads) t.join();
  ensure_backend_once();
  EXPECT_EQ(backend_init_count(), 1u);
}

}  // namespace
}  // namespace orv::lm
