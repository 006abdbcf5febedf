// The fast scorer on generated models run by the real llama.cpp.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "llama.h"
#include "lm/model_hooks.h"
#include "lm/result_json.h"
#include "lm/score.h"
#include "lm_test_util.h"

namespace orv::lm {
namespace {

using test::TempDir;
using testmodels::Vocab;

// Unlike a bare .value(), this records a failure and returns an empty vector on error, so the size
// assertions that follow fail instead of the test aborting.
std::vector<std::int32_t> tokens_of(llama_model* model, std::string_view text) {
  auto ids = tokenize_text(llama_model_get_vocab(model), text);
  if (!ids) {
    ADD_FAILURE() << score_error_text(ids.error());
    return {};
  }
  return ids.value();
}

// On error this returns a default ScoreResult with no tokens, so later size checks fail with a
// clear message.
ScoreResult score_or_fail(llama_model* model, std::string_view text) {
  auto r = score_fast(model, text);
  if (!r) {
    ADD_FAILURE() << "score_fast: " << score_error_text(r.error());
    return {};
  }
  return r.value();
}

// The length is taken from the lead byte alone, so this is meant for valid UTF-8. For example,
// "é😀" is 2 + 4 bytes and counts 1 + 2 = 3 units.
std::uint64_t utf16_units(std::string_view text) {
  // Independent count: decode to code points, two units above the BMP.
  std::uint64_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

// Each scored token has one span with s ≤ e, ending within the text's UTF-16 length, and a log
// likelihood ≤ 0. Consecutive spans meet exactly, with no gap or overlap.
void expect_span_invariants(const ScoreResult& r, std::string_view text) {
  ASSERT_EQ(r.tokens.size(), r.n);
  for (std::size_t i = 0; i < r.tokens.size(); ++i) {
    EXPECT_LE(r.tokens[i].s, r.tokens[i].e) << i;
    EXPECT_LE(r.tokens[i].e, utf16_units(text)) << i;
    EXPECT_LE(r.tokens[i].ll, 0.0f) << i;
    if (i + 1 < r.tokens.size()) {
      EXPECT_EQ(r.tokens[i].e, r.tokens[i + 1].s) << i;
    }
  }
}

// One model is shared by every test in the suite and built once. The pointers are static because
// gtest creates a new fixture object for each test.
class ScoreFast : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    test::write_model(*dir_ / "bytes.gguf", test::byte_spec(1));
    handle_ = new ModelHandle(test::load_or_die(*dir_ / "bytes.gguf"));
    model_ = handle_->get();
  }
  // If the shared load failed, each test stops here instead of passing a null model to the engine.
  void SetUp() override { ASSERT_NE(model_, nullptr); }
  // The model handle is freed before the directory holding its file is removed.
  static void TearDownTestSuite() {
    delete handle_;
    delete dir_;
  }
  static inline TempDir* dir_ = nullptr;
  static inline ModelHandle* handle_ = nullptr;
  static inline llama_model* model_ = nullptr;
};

// Each word is one token, so 0, 1 and 7 words are 0, 1 and 7 tokens, and all of them fall below
// the minimum of eight.
TEST_F(ScoreFast, TooShortBelowEightTokens) {
  for (std::size_t n : {0u, 1u, 7u}) {
    ASSERT_EQ(tokens_of(model_, test::words(n)).size(), n);
    auto r = score_fast(model_, test::words(n));
    ASSERT_TRUE(!r.ok()) << n;
    EXPECT_EQ(score_error_text(r.error()), "too short");
  }
}

// Position i predicts token i + 1, so eight tokens give seven scores and the first token serves
// only as context.
TEST_F(ScoreFast, EightTokensGiveSevenScoresFromTheSecond) {
  const std::string text = test::words(8);  // " the model reads text and of to in"
  ASSERT_EQ(tokens_of(model_, text).size(), 8u);
  const ScoreResult r = score_or_fail(model_, text);
  EXPECT_EQ(r.n, 7u);
  ASSERT_EQ(r.tokens.size(), 7u);
  // ASCII: offsets are byte offsets of the pieces; the first token (" the") has no score.
  EXPECT_EQ(r.tokens[0].s, 4u);
  EXPECT_EQ(r.tokens[0].e, 10u);  // " model"
  EXPECT_EQ(r.tokens[6].e, text.size());
  // The fast scorer leaves bino unset; only the careful ratio fills it.
  EXPECT_EQ(r.ms, 0u);
  EXPECT_FALSE(r.bino.has_value());
  expect_span_invariants(r, text);
}

// Only the first 1024 of 2000 tokens are decoded, which gives 1023 scores.
TEST_F(ScoreFast, OnlyTheFirst1024TokensCount) {
  const std::string text = test::words(2000);
  ASSERT_EQ(tokens_of(model_, text).size(), 2000u);
  const ScoreResult r = score_or_fail(model_, text);
  EXPECT_EQ(r.n, 1023u);
  ASSERT_EQ(r.tokens.size(), 1023u);
  EXPECT_EQ(r.tokens.back().e, test::words(1024).size());  // end of token 1024
  expect_span_invariants(r, text);
}

struct Span {
  std::uint64_t s, e;
};

// Offsets are counted in UTF-16 units. A piece that ends inside a character has its end moved back
// to that character's start: " \xC3" covers bytes 3 to 5 but only units 3 to 4. The piece that
// completes a character takes all of its units, as "\x80" takes both units of the emoji.
TEST_F(ScoreFast, Utf16SpansMoveBackInsideCharacters) {
  // 2-byte é, 4-byte emoji, 3-byte 中; the byte vocabulary has pieces that end
  // inside the first two, and single-byte pieces inside all of them.
  const std::string text = "The \xC3\xA9 model \xF0\x9F\x98\x80 words \xE4\xB8\xAD of";
  const Span expected[] = {
      {3, 4},    // " \xC3"  ends inside é: back to its start
      {4, 5},    // "\xA9"
      {5, 11},   // " model"
      {11, 12},  // " "
      {12, 12},  // "\xF0\x9F" inside the emoji: empty
      {12, 12},  // "\x98"
      {12, 14},  // "\x80"    the emoji counts two units
      {14, 20},  // " words"
      {20, 21},  // " "
      {21, 21},  // "\xE4"
      {21, 21},  // "\xB8"
      {21, 22},  // "\xAD"
      {22, 25},  // " of"
  };
  const ScoreResult r = score_or_fail(model_, text);
  ASSERT_EQ(r.tokens.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(r.tokens[i].s, expected[i].s) << i;
    EXPECT_EQ(r.tokens[i].e, expected[i].e) << i;
  }
  expect_span_invariants(r, text);
}

// The span of token index 7 must cover the whole piece, so piece lengths are not cut at eight
// bytes.
TEST_F(ScoreFast, PieceLongerThanEightBytes) {
  const std::string piece = testmodels::long_piece();
  ASSERT_GT(piece.size(), 8u);
  const std::string text = test::words(8) + piece + test::words(2);
  const auto ids = tokens_of(model_, text);
  ASSERT_EQ(ids.size(), 11u);
  const ScoreResult r = score_or_fail(model_, text);
  ASSERT_EQ(r.tokens.size(), 10u);
  EXPECT_EQ(r.tokens[7].s, test::words(8).size());
  EXPECT_EQ(r.tokens[7].e, test::words(8).size() + piece.size());
}

// Double-precision reference from llama's own logits of the same decode.
struct Reference {
  // ll holds the log probability of the next token at each position. The sums add lp, the
  // expectation mu = Σ p·log p, and the variance of log p under p.
  std::vector<double> ll;
  double sum_lp = 0, sum_mu = 0, sum_var = 0;
};

// Each row is normalized in double through a log-sum-exp taken after subtracting the row maximum.
// mu and var are then computed against that normalizer.
Reference reference(llama_context* ctx, const std::vector<std::int32_t>& ids, int n_vocab) {
  Reference ref;
  for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
    const float* row = llama_get_logits_ith(ctx, static_cast<std::int32_t>(i));
    double m = -INFINITY;
    for (int j = 0; j < n_vocab; ++j) m = std::max(m, static_cast<double>(row[j]));
    double z = 0;
    for (int j = 0; j < n_vocab; ++j) z += std::exp(row[j] - m);
    const double lse = m + std::log(z);
    double mu = 0;
    for (int j = 0; j < n_vocab; ++j) mu += std::exp(row[j] - lse) * (row[j] - lse);
    double var = 0;
    for (int j = 0; j < n_vocab; ++j) var += std::exp(row[j] - lse) * (row[j] - lse - mu) * (row[j] - lse - mu);
    const double lp = row[ids[i + 1]] - lse;
    ref.ll.push_back(lp);
    ref.sum_lp += lp;
    ref.sum_mu += mu;
    ref.sum_var += var;
  }
  return ref;
}

TEST_F(ScoreFast, MatchesDoublePrecisionReference) {
  const std::string text = "The quiet model reads many words, and the text of it is a test: 42 times.";
  const auto ids = tokens_of(model_, text);
  ASSERT_GE(ids.size(), 8u);
  const ScoreResult r = score_or_fail(model_, text);

  auto decoded = decode_all_tokens(model_, ids);
  ASSERT_TRUE(decoded.ok());
  const int n_vocab = llama_vocab_n_tokens(llama_model_get_vocab(model_));
  const Reference ref = reference(decoded.value().get(), ids, n_vocab);

  ASSERT_EQ(r.tokens.size(), ref.ll.size());
  for (std::size_t i = 0; i < ref.ll.size(); ++i) EXPECT_NEAR(r.tokens[i].ll, ref.ll[i], 1e-4) << i;
  const double count = static_cast<double>(ref.ll.size());
  // r.ll is the mean log probability per scored token.
  EXPECT_NEAR(r.ll, ref.sum_lp / count, 1e-4);
  // A positive variance keeps the fd formula below away from a division by zero.
  ASSERT_GT(ref.sum_var, 0.0);
  // fd is how far the observed log probability sum lies above its expected value mu, in standard
  // deviations of the summed positions.
  const double fd = (ref.sum_lp - ref.sum_mu) / std::sqrt(ref.sum_var);
  EXPECT_NEAR(r.fd, fd, 1e-3 * std::max(1.0, std::abs(fd)));
  // A nonzero fd shows that this ordinary text does not take the zero-variance path.
  EXPECT_NE(r.fd, 0.0f);
}

// Because the model is causal, the row for position i must be the same whether the whole text or
// only a prefix ending at token i + 1 is decoded.
TEST_F(ScoreFast, OneDecodeAgreesWithDecodingEachPrefix) {
  const std::string text = test::words(6) + " quiet many words is a model";
  const auto ids = tokens_of(model_, text);
  ASSERT_GE(ids.size(), 12u);
  const ScoreResult r = score_or_fail(model_, text);
  for (const std::size_t i : {std::size_t{6}, std::size_t{8}, ids.size() - 2}) {
    // Prefix of i + 2 tokens: its last row predicts token i + 1.
    const std::vector<std::int32_t> prefix(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(i + 2));
    auto decoded = decode_all_tokens(model_, prefix);
    ASSERT_TRUE(decoded.ok());
    const auto row = logits_row(decoded.value().get(), static_cast<std::int32_t>(i));
    const float ll = row[static_cast<std::size_t>(ids[i + 1])] - row_log_normalizer(row).lse;
    EXPECT_NEAR(r.tokens[i].ll, ll, 1e-3) << i;
  }
}

// The context is sized to the tokens, and logits are kept only for the rows
// that predict a token: never for the last one.
TEST_F(ScoreFast, ContextSizedToTheTextWithLogitsWhereNeeded) {
  // In these cases n_batch is at least 64 and otherwise the token count, and n_ubatch stops at
  // 512. Both thread counts follow score_thread_count.
  const int threads = score_thread_count();
  struct Case {
    std::size_t k;
    std::uint32_t batch, ubatch;
  };
  for (const Case c : {Case{8, 64, 64}, Case{64, 64, 64}, Case{600, 600, 512}}) {
    const auto ids = tokens_of(model_, test::words(c.k));
    ASSERT_EQ(ids.size(), c.k);
    auto decoded = decode_all_tokens(model_, ids);
    ASSERT_TRUE(decoded.ok()) << c.k;
    llama_context* ctx = decoded.value().get();
    EXPECT_EQ(llama_n_batch(ctx), c.batch) << c.k;
    EXPECT_EQ(llama_n_ubatch(ctx), c.ubatch) << c.k;
    // n_ctx must leave at least 8 positions beyond the batch.
    EXPECT_GE(llama_n_ctx(ctx), c.batch + 8) << c.k;  // llama.cpp may round it up
    EXPECT_EQ(llama_n_threads(ctx), threads);
    EXPECT_EQ(llama_n_threads_batch(ctx), threads);
    // The second-to-last row predicts the last token, so it has logits.
    EXPECT_NE(llama_get_logits_ith(ctx, static_cast<std::int32_t>(c.k - 2)), nullptr) << c.k;
    // The release build of llama.cpp (what setup makes) answers null for a row without logits.
    EXPECT_EQ(llama_get_logits_ith(ctx, static_cast<std::int32_t>(c.k - 1)), nullptr) << c.k;
  }
}

// The processors this thread may run on, in order.
std::vector<int> allowed_cpus() {
  // The result is empty when the mask cannot be read. Every id up to CPU_SETSIZE is tested, in
  // increasing order.
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> out;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return out;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) out.push_back(c);
  return out;
}

// The cases show the rule: a positive affinity count wins, otherwise a positive online count is
// used, otherwise 4, and the result never exceeds 8.
TEST(ScoreThreads, RuleTakesTheAffinityThenTheOnlineCountAtMostEight) {
  struct Case {
    long available, online;
    int want;
  };
  const Case cases[] = {
      {2, 8, 2},    // pinned to two of eight
      {1, 64, 1},   // one processor of a big machine
      {12, 16, 8},  // capped
      {0, 6, 6},    // mask unreadable: online processors
      {-1, 32, 8},  // the same, capped
      {0, 0, 4},    // neither known
      {0, -1, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(score_thread_count_from(c.available, c.online), c.want) << c.available << " " << c.online;
}

// Pinned as taskset or a cpuset pins it, a decode runs on as many threads as it
// has processors, not on the machine's count.
TEST_F(ScoreFast, DecodeThreadsFollowTheAffinityMask) {
  // With at least three processors, pinning to one or two gives a count below the machine's, so
  // following the mask is observable.
  const std::vector<int> cpus = allowed_cpus();
  if (cpus.size() < 3) GTEST_SKIP() << "needs at least three processors";
  const auto ids = tokens_of(model_, test::words(20));
  for (const std::size_t pinned : {std::size_t{1}, std::size_t{2}}) {
    int got_rule = 0;
    std::uint32_t got_ctx = 0, got_batch = 0;
    // Affinity is per thread: pin a thread of our own and leave the test's alone.
    std::thread t([&] {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (std::size_t i = 0; i < pinned; ++i) CPU_SET(cpus[i], &set);
      if (sched_setaffinity(0, sizeof set, &set) != 0) return;
      got_rule = score_thread_count();
      auto decoded = decode_all_tokens(model_, ids);
      if (!decoded.ok()) return;
      got_ctx = static_cast<std::uint32_t>(llama_n_threads(decoded.value().get()));
      got_batch = static_cast<std::uint32_t>(llama_n_threads_batch(decoded.value().get()));
    });
    t.join();
    EXPECT_EQ(got_rule, static_cast<int>(pinned));
    EXPECT_EQ(got_ctx, pinned);
    EXPECT_EQ(got_batch, pinned);
  }
  // The test's own thread is still unpinned, so it gets the allowed count capped at
  // MAX_SCORE_THREADS.
  EXPECT_EQ(score_thread_count(), std::min<int>(static_cast<int>(cpus.size()), MAX_SCORE_THREADS));
}

// decode_count counts decodes across the process, so only the difference from before is checked. A
// too-short text returns before any decode.
TEST_F(ScoreFast, DecodeCountsOnePerText) {
  const std::uint64_t before = decode_count();
  score_or_fail(model_, test::words(30));
  EXPECT_EQ(decode_count(), before + 1);
  (void)score_fast(model_, test::words(3));  // too short: no decode
  EXPECT_EQ(decode_count(), before + 1);
}

// ll is compared as a 32-bit float, mu and var as 64-bit doubles.
void expect_same_bits(const PositionStats& got, const PositionStats& want, std::size_t i) {
  EXPECT_EQ(std::bit_cast<std::uint32_t>(got.ll), std::bit_cast<std::uint32_t>(want.ll)) << i;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got.mu), std::bit_cast<std::uint64_t>(want.mu)) << i;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got.var), std::bit_cast<std::uint64_t>(want.var)) << i;
}

// The rows may be worked on by several threads; every bit of the result must
// be what one thread summing in position order gives.
TEST_F(ScoreFast, ParallelRowsMatchOneThreadBitForBit) {
  // 700 words spread the rows over several threads, and the é and the digits add pieces other than
  // whole words.
  const std::string text = test::words(700) + " The quiet model reads caf\xC3\xA9 text: 42.";
  const auto ids = tokens_of(model_, text);
  ASSERT_GT(ids.size(), 700u);
  auto decoded = decode_all_tokens(model_, ids);
  ASSERT_TRUE(decoded.ok());
  llama_context* ctx = decoded.value().get();

  std::vector<PositionStats> serial;
  double sum_lp = 0.0, sum_mu = 0.0, sum_var = 0.0;
  // This single-thread pass in position order is the result every thread count must reproduce.
  for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
    serial.push_back(position_stats(logits_row(ctx, static_cast<std::int32_t>(i)), ids[i + 1]));
    sum_lp += static_cast<double>(serial.back().ll);
    sum_mu += serial.back().mu;
    sum_var += serial.back().var;
  }
  ASSERT_GT(sum_var, 0.0);

  for (const int threads : {1, 2, 3, 8, score_thread_count()}) {
    const std::vector<PositionStats> got = all_position_stats(ctx, ids, threads);
    ASSERT_EQ(got.size(), serial.size()) << threads;
    for (std::size_t i = 0; i < got.size(); ++i) expect_same_bits(got[i], serial[i], i);
  }

  // score_fast must round the double mean and the double fd exactly once each, from sums taken in
  // position order.
  const ScoreResult r = score_or_fail(model_, text);
  ASSERT_EQ(r.tokens.size(), serial.size());
  for (std::size_t i = 0; i < serial.size(); ++i)
    EXPECT_EQ(std::bit_cast<std::uint32_t>(r.tokens[i].ll), std::bit_cast<std::uint32_t>(serial[i].ll)) << i;
  const auto count = static_cast<double>(serial.size());
  EXPECT_EQ(std::bit_cast<std::uint32_t>(r.ll), std::bit_cast<std::uint32_t>(static_cast<float>(sum_lp / count)));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(r.fd),
            std::bit_cast<std::uint32_t>(static_cast<float>((sum_lp - sum_mu) / std::sqrt(sum_var))));
}

// The cases show that a count of 0 makes no calls, a thread count of 0 or less gives one range,
// and more threads than items give one item per range. For example, 10 items over 3 threads give
// ranges of sizes 3, 3 and 4.
TEST(RunInRanges, CoversEveryIndexOnceInContiguousRangesOnePerThread) {
  struct Case {
    std::size_t count;
    int threads;
    std::size_t ranges;
  };
  const Case cases[] = {
      {0, 4, 0}, {1, 8, 1}, {7, 8, 7}, {8, 8, 8}, {1023, 8, 8}, {10, 3, 3}, {5, 1, 1}, {5, 0, 1}, {5, -2, 1},
  };
  for (const Case& c : cases) {
    std::mutex m;
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    std::set<std::thread::id> ids;
    run_in_ranges(c.count, c.threads, [&](std::size_t begin, std::size_t end) {
      std::lock_guard lock(m);
      seen.emplace_back(begin, end);
      ids.insert(std::this_thread::get_id());
    });
    const std::string what = std::to_string(c.count) + " over " + std::to_string(c.threads);
    ASSERT_EQ(seen.size(), c.ranges) << what;
    // Each range sees a distinct thread id, so the number of ids equals the number of ranges.
    EXPECT_EQ(ids.size(), c.ranges) << what;  // each range on a thread of its own
    // Sorting by begin lets one walk check that the ranges touch, are nonempty, and cover exactly
    // [0, count).
    std::sort(seen.begin(), seen.end());
    std::size_t at = 0, smallest = SIZE_MAX, largest = 0;
    for (const auto& [begin, end] : seen) {
      EXPECT_EQ(begin, at) << what;
      EXPECT_LT(begin, end) << what;
      smallest = std::min(smallest, end - begin);
      largest = std::max(largest, end - begin);
      at = end;
    }
    EXPECT_EQ(at, c.count) << what;
    if (!seen.empty()) {
      EXPECT_LE(largest - smallest, 1u) << what;
    }
  }
}

// Ten " the" tokens give nine scores. The certain model gives each next " the" a log probability
// of exactly 0, so the variance is zero and fd is reported as 0, not as the result of a division.
TEST(ScoreFastCertain, ZeroVarianceGivesZeroFd) {
  TempDir dir;
  ModelHandle plain = test::load_or_die(test::write_model(dir / "plain.gguf", test::byte_spec()));
  ASSERT_TRUE(plain);
  const auto the = tokens_of(plain.get(), " the");
  ASSERT_EQ(the.size(), 1u);
  testmodels::ModelSpec spec = test::byte_spec();
  spec.certain_token = the[0];
  ModelHandle certain = test::load_or_die(test::write_model(dir / "certain.gguf", spec));
  ASSERT_TRUE(certain);
  const ScoreResult r = score_or_fail(certain.get(), " the the the the the the the the the the");
  EXPECT_EQ(r.n, 9u);
  EXPECT_EQ(r.fd, 0.0f);
  EXPECT_EQ(r.ll, 0.0f);
}

// The maximum ignores NaN entries, and an all-NaN row gives −inf. A −inf entry adds nothing to the
// sum. The lse of {100, 100, 100} is 100 + log 3, reached without exp(100) overflowing.
TEST(RowLogNormalizer, SkipsNaNAndHandlesInfinities) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> row;
    float max;
  };
  const Case cases[] = {
      {{0.0f, 0.0f}, 0.0f}, {{nan, 1.0f, 2.0f}, 2.0f}, {{1.0f, nan, -3.0f}, 1.0f}, {{-inf, 5.0f}, 5.0f}, {{nan}, -inf},
  };
  for (const auto& c : cases) EXPECT_EQ(row_log_normalizer(c.row).max, c.max);
  EXPECT_NEAR(row_log_normalizer(std::vector<float>{0.0f, 0.0f}).lse, std::log(2.0f), 1e-7);
  EXPECT_NEAR(row_log_normalizer(std::vector<float>{-inf, 5.0f}).lse, 5.0f, 1e-7);
  EXPECT_NEAR(row_log_normalizer(std::vector<float>{100.0f, 100.0f, 100.0f}).lse, 100.0f + std::log(3.0f), 1e-4);
}

// INT32_MAX + 1 bytes is one byte more than a 32-bit length can hold. MAP_NORESERVE reserves
// address space without memory, and because the check fails on the length alone, no page is
// touched.
TEST(Tokenize, TextBeyondThe32BitLengthIsAnError) {
  TempDir dir;
  ModelHandle model = test::load_or_die(test::write_model(dir / "m.gguf", test::byte_spec()));
  ASSERT_TRUE(model);
  // Reserve address space only: the check must fire before any byte is read.
  const std::size_t len = static_cast<std::size_t>(INT32_MAX) + 1;
  void* p = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  const std::string_view huge(static_cast<const char*>(p), len);
  auto t = tokenize_text(llama_model_get_vocab(model.get()), huge);
  ASSERT_TRUE(!t.ok());
  EXPECT_EQ(score_error_text(t.error()), "text too long");
  auto s = score_fast(model.get(), huge);
  ASSERT_TRUE(!s.ok());
  EXPECT_EQ(score_error_text(s.error()), "text too long");
  ::munmap(p, len);
}

// This small Qwen2-vocabulary model uses F16 weights and tied output. The text mixes two-, three-
// and four-byte characters, CRLF and the text of a control token.
TEST(ScoreFastQwen2, RealVocabularySpans) {
  TempDir dir;
  testmodels::ModelSpec spec;
  spec.vocab = Vocab::qwen2;
  spec.n_embd = 32;
  spec.n_head = 2;
  spec.n_head_kv = 1;
  spec.n_ff = 64;
  spec.n_layer = 1;
  spec.wtype = GGML_TYPE_F16;
  spec.tied_output = true;
  ModelHandle model = test::load_or_die(test::write_model(dir / "qwen2.gguf", spec));
  ASSERT_TRUE(model);
  const std::string text =
      "Na\xC3\xAFve caf\xC3\xA9 owners \xE2\x80\x94 and \xE4\xB8\xAD\xE6\x96\x87 readers "
      "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89 "
      "wrote <|endoftext|> twice.\r\nDone.";
  const auto ids = tokens_of(model.get(), text);
  ASSERT_GE(ids.size(), 8u);
  const ScoreResult r = score_or_fail(model.get(), text);
  EXPECT_EQ(r.n, ids.size() - 1);
  expect_span_invariants(r, text);
  // Byte-level pieces concatenate to the text itself.
  EXPECT_EQ(r.tokens.back().e, utf16_units(text));
  // Control-token text is read as plain text, not as the special token.
  std::int32_t special[4];
  const char* eot = "<|endoftext|>";
  // Tokenizing "<|endoftext|>" with parse_special set gives its single special id. That id never
  // appears in ids, so tokenize_text reads the same text as plain characters.
  ASSERT_EQ(llama_tokenize(llama_model_get_vocab(model.get()), eot, 13, special, 4, false, true), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), special[0]), 0);
}

}  // namespace
}  // namespace orv::lm
