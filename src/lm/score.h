// Tokenization, one-pass decoding and per-token log-probabilities with the
// fast z-score. Shared by the careful ratio.
// Thread contract: keeps no state between calls; the program calls it on the
// scoring worker, under the cache lock, so one measurement runs at a time. The
// helper threads of run_in_ranges (and the all_* functions) end before it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "lm/model.h"

struct llama_context;
struct llama_vocab;

namespace orv::lm {

inline constexpr std::size_t MIN_SCORE_TOKENS = 8;
inline constexpr std::size_t MAX_SCORE_TOKENS = 1024;
inline constexpr int MAX_SCORE_THREADS = 8;

struct ContextFree {
  void operator()(llama_context* ctx) const;
};
// A llama.cpp context that frees itself.
using Context = std::unique_ptr<llama_context, ContextFree>;

// Token ids of the text: no special tokens added, control-token text read as
// plain text. Texts longer than the tokenizer's 32-bit length, and token counts
// that overflow it, are errors.
Scored<std::vector<std::int32_t>> tokenize_text(const llama_vocab* vocab, std::string_view text);

// Byte spans (start, end) of each token's piece, laid end to end from 0.
struct TokenSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};
std::vector<TokenSpan> token_spans(const llama_vocab* vocab, std::span<const std::int32_t> ids);

// Threads for decoding and for the row arithmetic: the processors this thread
// may run on (its CPU affinity, which taskset, cpusets and containers narrow),
// at most 8; the online processors when the affinity cannot be read; 4 when
// neither is known.
int score_thread_count();

// That rule over the two counts (0 or less: unknown).
int score_thread_count_from(long available, long online);

// Decodes all tokens (8..1024 of them) in one call in a fresh context sized to
// them; logits are kept for every position but the last. `threads` is for
// measurements that compare thread counts; the program keeps the rule.
Scored<Context> decode_all_tokens(llama_model* model, std::span<const std::int32_t> ids,
                                  int threads = score_thread_count());

// The failure of a decode, or of the work after it, stopped because the program is ending.
ScoreError decode_aborted();

// The logits of position i (the prediction for token i + 1), one per vocabulary entry.
std::span<const float> logits_row(llama_context* ctx, std::int32_t i);

// Row maximum (NaN skipped) and log-normaliser, single precision; the sum of
// exponentials runs in double precision.
struct RowNorm {
  float max;
  float lse;
};
RowNorm row_log_normalizer(std::span<const float> row);

// Splits [0, count) into contiguous ranges, at most one per thread, runs
// work(begin, end) on each and returns once all are done. A thread that cannot
// be started leaves its range to the calling thread.
void run_in_ranges(std::size_t count, int threads, const std::function<void(std::size_t, std::size_t)>& work);

// What one position adds to the fast z-score: the token's log-probability (f32),
// the expected log-probability and the variance (f64; 0 when not positive).
struct PositionStats {
  float ll;
  double mu;
  double var;
};
PositionStats position_stats(std::span<const float> row, std::int32_t target);

// position_stats of every position that predicts a token (0 to ids.size() - 2)
// of a decoded context, computed on `threads` threads; each position is
// independent, so the values do not depend on the thread count.
std::vector<PositionStats> all_position_stats(llama_context* ctx, std::span<const std::int32_t> ids, int threads);

// Per-token log-probabilities, their mean and the fast z-score of the text's
// first 1024 tokens; ms 0 and bino absent. "too short" below 8 tokens.
// `threads` as for decode_all_tokens.
Scored<ScoreResult> score_fast(llama_model* model, std::string_view text, int threads = score_thread_count());

}  // namespace orv::lm
