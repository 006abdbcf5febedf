#include "lm/score.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/utf.h"
#include "llama.h"
#include "lm/model_hooks.h"

namespace orv::lm {

namespace {

#ifdef ORVELLA_TEST_BUILD
std::atomic<std::uint64_t> g_decodes{0};
#endif

// A broken invariant of the model library: end at once, as with any internal failure.
[[noreturn]] void internal_failure() { std::abort(); }

bool abort_decode(void*) { return model_work_stopped(); }

std::int32_t piece_length(const llama_vocab* vocab, std::int32_t token) {
  char small[8];
  const std::int32_t r = llama_token_to_piece(vocab, token, small, sizeof small, 0, false);
  if (r >= 0) return r;
  if (r == INT32_MIN) return 0;
  std::vector<char> buf(std::max<std::size_t>(static_cast<std::size_t>(-static_cast<std::int64_t>(r)), 8));
  const std::int32_t again =
      llama_token_to_piece(vocab, token, buf.data(), static_cast<std::int32_t>(buf.size()), 0, false);
  return std::max(again, 0);
}

}  // namespace

#ifdef ORVELLA_TEST_BUILD
std::uint64_t decode_count() { return g_decodes.load(); }
#endif

namespace {

// Processors in this thread's affinity mask; 0 when it cannot be read. The kernel
// refuses a set smaller than its own mask, so the set grows until it fits.
long available_processors() {
  for (int n = 1024; n <= (1 << 20); n *= 2) {
    cpu_set_t* set = CPU_ALLOC(n);
    if (set == nullptr) return 0;
    const std::size_t size = CPU_ALLOC_SIZE(n);
    const int rc = ::sched_getaffinity(0, size, set);
    const int err = errno;
    const long count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    if (rc == 0) return count;
    if (err != EINVAL) return 0;
  }
  return 0;
}

}  // namespace

int score_thread_count_from(long available, long online) {
  const long n = available > 0 ? available : online;
  if (n <= 0) return 4;
  return static_cast<int>(std::min<long>(n, MAX_SCORE_THREADS));
}

int score_thread_count() { return score_thread_count_from(available_processors(), ::sysconf(_SC_NPROCESSORS_ONLN)); }

void run_in_ranges(std::size_t count, int threads, const std::function<void(std::size_t, std::size_t)>& work) {
  if (count == 0) return;
  const std::size_t parts = std::min(count, static_cast<std::size_t>(std::max(threads, 1)));
  // Range k is [count * k / parts, count * (k + 1) / parts): sizes differ by at most one.
  auto bound = [count, parts](std::size_t k) { return count * k / parts; };
  std::vector<std::thread> workers;
  workers.reserve(parts - 1);
  std::vector<std::pair<std::size_t, std::size_t>> left;
  for (std::size_t k = 1; k < parts; ++k) {
    const std::size_t begin = bound(k), end = bound(k + 1);
    try {
      workers.emplace_back([&work, begin, end] { work(begin, end); });
    } catch (const std::system_error&) {
      left.emplace_back(begin, end);  // no thread to spare: the results stay the same, only slower
    }
  }
  auto join_all = [&workers] {
    for (std::thread& t : workers) t.join();
  };
  try {
    work(0, bound(1));
    for (const auto& [begin, end] : left) work(begin, end);
  } catch (...) {
    join_all();  // the workers use `work` and its captures: wait for them before unwinding
    throw;
  }
  join_all();
}

void ContextFree::operator()(llama_context* ctx) const { llama_free(ctx); }

ScoreError decode_aborted() { return ScoreError{ScoreFailure::decode, "Decode Error 2: Aborted"}; }

Scored<std::vector<std::int32_t>> tokenize_text(const llama_vocab* vocab, std::string_view text) {
  // The tokenizer takes a 32-bit length; a longer text would be cut or wrap.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return ScoreError{ScoreFailure::too_long, {}};
  const auto len = static_cast<std::int32_t>(text.size());
  std::vector<std::int32_t> ids(std::max<std::size_t>(8, text.size() / 2));
  std::int32_t r =
      llama_tokenize(vocab, text.data(), len, ids.data(), static_cast<std::int32_t>(ids.size()), false, false);
  if (r < 0 && r != INT32_MIN) {
    ids.resize(static_cast<std::size_t>(-r));
    r = llama_tokenize(vocab, text.data(), len, ids.data(), static_cast<std::int32_t>(ids.size()), false, false);
  }
  // INT32_MIN reports a count beyond 32 bits; negating it would overflow.
  if (r < 0) return ScoreError{ScoreFailure::tokenize, "too many tokens"};
  ids.resize(static_cast<std::size_t>(r));
  return ids;
}

std::vector<TokenSpan> token_spans(const llama_vocab* vocab, std::span<const std::int32_t> ids) {
  std::vector<TokenSpan> spans;
  spans.reserve(ids.size());
  std::uint64_t at = 0;
  for (const std::int32_t id : ids) {
    const auto len = static_cast<std::uint64_t>(piece_length(vocab, id));
    spans.push_back({at, at + len});
    at += len;
  }
  return spans;
}

Scored<Context> decode_all_tokens(llama_model* model, std::span<const std::int32_t> ids, int threads) {
  const auto k = static_cast<std::int32_t>(ids.size());
  const std::uint32_t b = static_cast<std::uint32_t>(std::max(k, 64));

  llama_context_params params = llama_context_default_params();
  params.n_ctx = b + 8;
  params.n_batch = b;
  params.n_ubatch = std::min<std::uint32_t>(b, 512);
  params.n_threads = threads;
  params.n_threads_batch = threads;
  // Checked between graph nodes: a program that is ending does not wait for a long decode.
  params.abort_callback = abort_decode;
  params.abort_callback_data = nullptr;

  ensure_backend_once();
  Context ctx(llama_init_from_model(model, params));
  if (!ctx) return ScoreError{ScoreFailure::ctx, "null reference from llama.cpp"};

  llama_batch batch = llama_batch_init(k, 0, 1);
  for (std::int32_t i = 0; i < k; ++i) {
    if (batch.n_tokens >= k) {
      llama_batch_free(batch);
      return ScoreError{ScoreFailure::batch, "Insufficient Space of " + std::to_string(k)};
    }
    const std::int32_t at = batch.n_tokens;
    batch.token[at] = ids[static_cast<std::size_t>(i)];
    batch.pos[at] = i;
    batch.n_seq_id[at] = 1;
    batch.seq_id[at][0] = 0;
    batch.logits[at] = (i + 1 < k) ? 1 : 0;
    batch.n_tokens++;
  }
#ifdef ORVELLA_TEST_BUILD
  g_decodes.fetch_add(1);
#endif
  const std::int32_t rc = llama_decode(ctx.get(), batch);
  llama_batch_free(batch);
  if (rc == 0) return ctx;
  std::string what;
  if (rc == 1)
    what = "Decode Error 1: NoKvCacheSlot";
  else if (rc == -1)
    what = "Decode Error -1: n_tokens == 0";
  else if (rc == 2)
    return decode_aborted();
  else
    what = "Decode Error " + std::to_string(rc) + ": unknown";
  return ScoreError{ScoreFailure::decode, what};
}

std::span<const float> logits_row(llama_context* ctx, std::int32_t i) {
  const llama_vocab* vocab = llama_model_get_vocab(llama_get_model(ctx));
  if (vocab == nullptr) internal_failure();
  const std::int32_t v = llama_vocab_n_tokens(vocab);
  const float* row = llama_get_logits_ith(ctx, i);
  if (row == nullptr || v <= 0) internal_failure();
  return {row, static_cast<std::size_t>(v)};
}

RowNorm row_log_normalizer(std::span<const float> row) {
  float m = -std::numeric_limits<float>::infinity();
  for (const float x : row)
    if (x > m) m = x;  // NaN compares false and is skipped
  double z = 0.0;
  for (const float x : row) {
    const float d = x - m;
    z += std::exp(static_cast<double>(d));
  }
  float lse = static_cast<float>(std::log(z));
  lse = lse + m;
  return {m, lse};
}

PositionStats position_stats(std::span<const float> row, std::int32_t target) {
  if (target < 0 || static_cast<std::size_t>(target) >= row.size()) internal_failure();
  const RowNorm norm = row_log_normalizer(row);

  double mu = 0.0, q = 0.0;
  for (const float x : row) {
    const float df = x - norm.lse;
    const double d = static_cast<double>(df);
    const double p = std::exp(d);
    const double pd = p * d;
    mu += pd;
    q += pd * d;
  }
  const float ll = row[static_cast<std::size_t>(target)] - norm.lse;
  double var = q - mu * mu;
  if (!(var > 0.0)) var = 0.0;
  return {ll, mu, var};
}

std::vector<PositionStats> all_position_stats(llama_context* ctx, std::span<const std::int32_t> ids, int threads) {
  const std::size_t count = ids.size() < 2 ? 0 : ids.size() - 1;
  // Rows are looked up on this thread: llama.cpp's logits accessor may tidy
  // the context's output order and is not meant for concurrent calls.
  std::vector<std::span<const float>> rows(count);
  for (std::size_t i = 0; i < count; ++i) rows[i] = logits_row(ctx, static_cast<std::int32_t>(i));
  std::vector<PositionStats> stats(count);
  run_in_ranges(count, threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) stats[i] = position_stats(rows[i], ids[i + 1]);
  });
  return stats;
}

Scored<ScoreResult> score_fast(llama_model* model, std::string_view text, int threads) {
  const llama_vocab* vocab = llama_model_get_vocab(model);
  if (vocab == nullptr) internal_failure();
  auto tokenized = tokenize_text(vocab, text);
  if (!tokenized) return tokenized.error();
  std::vector<std::int32_t>& ids = tokenized.value();
  if (ids.size() < MIN_SCORE_TOKENS) return ScoreError{ScoreFailure::too_short, {}};
  if (ids.size() > MAX_SCORE_TOKENS) ids.resize(MAX_SCORE_TOKENS);
  const std::size_t n = ids.size();

  const std::vector<TokenSpan> spans = token_spans(vocab, ids);
  auto decoded = decode_all_tokens(model, ids, threads);
  if (!decoded) return decoded.error();
  Context ctx = std::move(decoded).value();
  if (model_work_stopped()) return decode_aborted();  // the rows take as long again

  // The rows are independent and take most of the time: they run on the
  // decode's threads; the sums then run in position order, as on one thread.
  const std::vector<PositionStats> stats = all_position_stats(ctx.get(), ids, threads);

  ScoreResult result;
  result.tokens.reserve(n - 1);
  Utf16Cursor cursor(text);
  double sum_lp = 0.0, sum_mu = 0.0, sum_var = 0.0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const PositionStats& st = stats[i];
    sum_lp += static_cast<double>(st.ll);
    sum_mu += st.mu;
    sum_var += st.var;

    const TokenSpan& span = spans[i + 1];
    const std::uint64_t s = cursor.offset(span.start);
    const std::uint64_t e = cursor.offset(span.end);
    result.tokens.push_back({s, e, st.ll});
  }

  const auto count = static_cast<std::uint64_t>(n - 1);
  result.n = count;
  result.ll = static_cast<float>(sum_lp / static_cast<double>(count));
  result.fd = sum_var > 0.0 ? static_cast<float>((sum_lp - sum_mu) / std::sqrt(sum_var)) : 0.0f;
  return result;
}

}  // namespace orv::lm
