/*
 * Computes the careful score of a text by running both models over the same tokens. The text is
 * tokenized with each model's vocabulary, and the two id sequences must agree over the scored
 * prefix. Both models are then decoded. For each position, careful_terms turns the two logit rows
 * into log-probabilities with log_probs, and all_careful_terms spreads those positions over thread
 * ranges. binoculars_score divides the summed instruct log-probabilities by the summed
 * cross-entropies.
 */
#include "lm/careful.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "llama.h"
#include "lm/score.h"

namespace orv::lm {

namespace {

// Log-probabilities of a row's first v entries, normalised over those entries only.
void log_probs(std::span<const float> row, std::vector<float>& out) {
  // Subtracting the row's log-sum-exp gives a log-softmax, so exp of the entries sums to one.
  const RowNorm norm = row_log_normalizer(row);
  out.resize(row.size());
  for (std::size_t j = 0; j < row.size(); ++j) out[j] = row[j] - norm.lse;
}

}  // namespace

CarefulTerms careful_terms(std::span<const float> base_row, std::span<const float> instr_row, std::int32_t target,
                           std::vector<float>& base_lp, std::vector<float>& instr_lp) {
  // Entries beyond the shorter vocabulary take no part at all.
  const std::size_t v = std::min(base_row.size(), instr_row.size());
  // The target is read from instr_lp, so it must fall inside the common vocabulary; an empty row
  // or an out-of-range id aborts.
  if (v == 0 || target < 0 || static_cast<std::size_t>(target) >= v) std::abort();
  log_probs(base_row.first(v), base_lp);
  log_probs(instr_row.first(v), instr_lp);

  double ce = 0.0;
  for (std::size_t j = 0; j < v; ++j)
    ce = ce - static_cast<double>(instr_lp[j]) * std::exp(static_cast<double>(base_lp[j]));
  return {ce, instr_lp[static_cast<std::size_t>(target)]};
}

std::vector<CarefulTerms> all_careful_terms(llama_context* base, llama_context* instruct,
                                            std::span<const std::int32_t> ids, int threads) {
  // Position p predicts ids[p + 1], so n ids give n - 1 positions, and fewer than two ids give
  // none.
  const std::size_t count = ids.size() < 2 ? 0 : ids.size() - 1;
  // Rows are looked up on this thread: llama.cpp's logits accessor is not meant
  // for concurrent calls.
  std::vector<std::span<const float>> base_rows(count), instr_rows(count);
  for (std::size_t p = 0; p < count; ++p) {
    base_rows[p] = logits_row(base, static_cast<std::int32_t>(p));
    instr_rows[p] = logits_row(instruct, static_cast<std::int32_t>(p));
  }
  std::vector<CarefulTerms> terms(count);
  run_in_ranges(count, threads, [&](std::size_t begin, std::size_t end) {
    // Scratch is made per range, so no two threads share vectors.
    std::vector<float> base_lp, instr_lp;
    for (std::size_t p = begin; p < end; ++p)
      terms[p] = careful_terms(base_rows[p], instr_rows[p], ids[p + 1], base_lp, instr_lp);
  });
  return terms;
}

Scored<float> binoculars_score(llama_model* base, llama_model* instruct, std::string_view text) {
  const llama_vocab* base_vocab = llama_model_get_vocab(base);
  const llama_vocab* instruct_vocab = llama_model_get_vocab(instruct);
  if (base_vocab == nullptr || instruct_vocab == nullptr) std::abort();

  auto base_tok = tokenize_text(base_vocab, text);
  if (!base_tok) return base_tok.error();
  const std::vector<std::int32_t>& ids = base_tok.value();
  if (ids.size() < MIN_SCORE_TOKENS) return ScoreError{ScoreFailure::too_short, {}};
  const std::size_t count = std::min(ids.size(), MAX_SCORE_TOKENS);

  auto instruct_tok = tokenize_text(instruct_vocab, text);
  if (!instruct_tok) return instruct_tok.error();
  const std::vector<std::int32_t>& other = instruct_tok.value();
  // Targets come from the base ids but are looked up in instruct rows, so the instruct
  // tokenization must repeat the used prefix exactly.
  if (other.size() < count || !std::equal(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(count), other.begin()))
    return ScoreError{ScoreFailure::tokenizers_differ, {}};

  const std::span<const std::int32_t> used(ids.data(), count);
  const int threads = score_thread_count();
  auto base_decoded = decode_all_tokens(base, used, threads);
  if (!base_decoded) return base_decoded.error();
  Context base_ctx = std::move(base_decoded).value();
  auto instruct_decoded = decode_all_tokens(instruct, used, threads);
  if (!instruct_decoded) return instruct_decoded.error();
  Context instruct_ctx = std::move(instruct_decoded).value();
  // A stop request that arrived while decoding turns the result into an abort error.
  if (model_work_stopped()) return decode_aborted();

  // The rows run on the decode's threads; the sums then run in position order,
  // as on one thread.
  const std::vector<CarefulTerms> terms = all_careful_terms(base_ctx.get(), instruct_ctx.get(), used, threads);
  double sum_ce = 0.0, sum_lp = 0.0;
  for (const CarefulTerms& t : terms) {
    sum_ce += t.ce;
    sum_lp += static_cast<double>(t.lp);
  }

  // A zero or negative denominator would make the ratio infinite or flip its sign.
  if (sum_ce <= 0.0) return ScoreError{ScoreFailure::degenerate, {}};
  return static_cast<float>(sum_lp / sum_ce);
}

}  // namespace orv::lm
