// The careful ratio on pairs of generated models run by the real llama.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "llama.h"
#include "lm/careful.h"
#include "lm/result_json.h"
#include "lm/score.h"
#include "lm_test_util.h"

namespace orv::lm {
namespace {

using test::TempDir;
using testmodels::Vocab;

// Each test gets its own TempDir. Reusing a name within one test writes over the earlier .gguf at
// that path, as the loops below do with "base" and "instruct".
class Careful : public ::testing::Test {
 protected:
  // load_or_die records a test failure and yields a null handle when loading fails, so each caller
  // asserts the handle before using it.
  ModelHandle model(const std::string& name, testmodels::ModelSpec spec) {
    return test::load_or_die(test::write_model(dir_ / (name + ".gguf"), spec));
  }
  TempDir dir_;
};

// .value() is taken without a check, so this is only for texts the tokenizer is expected to
// accept.
std::vector<std::int32_t> tokens_of(llama_model* m, std::string_view text) {
  return tokenize_text(llama_model_get_vocab(m), text).value();
}

// Double-precision reference over the common vocabulary length.
struct Sums {
  // lp sums the instruct model's log probability of each actual next token. ce sums the
  // cross-entropy −Σ p_base·log p_instruct. mu_base sums Σ p_base·log p_base, which is the
  // negative of the base entropy.
  double lp = 0, ce = 0, mu_base = 0;
};
// Both models decode the same ids, tokenized by the base model and cut to the first 1024. Each row
// is normalized over only the first v entries, where v is the smaller vocabulary, so tokens found
// in just one model take no part. Position p predicts token p + 1.
Sums reference(llama_model* base, llama_model* instruct, std::string_view text) {
  auto ids = tokens_of(base, text);
  // Cutting at 1024 means tokenizers that differ only later still agree on every id used here,
  // which the late-differ cases depend on.
  ids.resize(std::min<std::size_t>(ids.size(), 1024));
  Context bc = decode_all_tokens(base, ids).value();
  Context ic = decode_all_tokens(instruct, ids).value();
  const int v = std::min(llama_vocab_n_tokens(llama_model_get_vocab(base)),
                         llama_vocab_n_tokens(llama_model_get_vocab(instruct)));
  // The row maximum is subtracted before exponentiating so large logits cannot overflow. For
  // example, the row {0, 0} gives log(1/2) ≈ −0.693 for each entry.
  auto log_softmax = [v](const float* row) {
    double m = -INFINITY;
    for (int j = 0; j < v; ++j) m = std::max(m, static_cast<double>(row[j]));
    double z = 0;
    for (int j = 0; j < v; ++j) z += std::exp(row[j] - m);
    std::vector<double> lp(static_cast<std::size_t>(v));
    for (int j = 0; j < v; ++j) lp[static_cast<std::size_t>(j)] = row[j] - m - std::log(z);
    return lp;
  };
  Sums s;
  for (std::size_t p = 0; p + 1 < ids.size(); ++p) {
    const auto b = log_softmax(llama_get_logits_ith(bc.get(), static_cast<std::int32_t>(p)));
    const auto i = log_softmax(llama_get_logits_ith(ic.get(), static_cast<std::int32_t>(p)));
    for (int j = 0; j < v; ++j) {
      s.ce -= std::exp(b[static_cast<std::size_t>(j)]) * i[static_cast<std::size_t>(j)];
      s.mu_base += std::exp(b[static_cast<std::size_t>(j)]) * b[static_cast<std::size_t>(j)];
    }
    s.lp += i[static_cast<std::size_t>(ids[p + 1])];
  }
  return s;
}

// On error this records a failure and returns NaN, and any later EXPECT_NEAR against NaN fails as
// well.
float ratio_or_fail(llama_model* base, llama_model* instruct, std::string_view text) {
  auto r = binoculars_score(base, instruct, text);
  if (!r) {
    ADD_FAILURE() << "binoculars_score: " << score_error_text(r.error());
    return NAN;
  }
  return r.value();
}

// The two-byte é gives the byte vocabularies a character that is split into more than one token.
const std::string kText = "The quiet model reads many words, and the text of it is a caf\xC3\xA9 test.";

TEST_F(Careful, RatioMatchesReference) {
  struct Case {
    const char* name;
    Vocab base, instruct;
    std::string text;
  };
  // The cases cover equal vocabularies, a larger vocabulary on either side, and tokenizers that
  // diverge only after token 1024, in both orders.
  const Case cases[] = {
      {"same vocabulary", Vocab::bytes, Vocab::bytes, kText},
      {"vocabularies of different sizes", Vocab::bytes, Vocab::bytes_bigger, kText},
      {"base vocabulary larger", Vocab::bytes_bigger, Vocab::bytes, kText},
      {"tokenizers differ only after token 1024", Vocab::bytes, Vocab::bytes_late_differ,
       testmodels::late_differ_text()},
      {"instruct differs after 1024, other order", Vocab::bytes_late_differ, Vocab::bytes,
       testmodels::late_differ_text()},
  };
  for (const auto& c : cases) {
    ModelHandle base = model("base", test::byte_spec(11, c.base));
    ModelHandle instruct = model("instruct", test::byte_spec(22, c.instruct));
    ASSERT_TRUE(base && instruct) << c.name;
    const float bino = ratio_or_fail(base.get(), instruct.get(), c.text);
    const Sums ref = reference(base.get(), instruct.get(), c.text);
    // lp is a sum of log probabilities (at most 0) and ce is positive, so the ratio is negative,
    // as the next line expects.
    const double want = ref.lp / ref.ce;
    EXPECT_LT(bino, 0.0f) << c.name;
    EXPECT_NEAR(bino, want, 1e-4 * std::abs(want)) << c.name;
  }
}

// With one model on both sides, ce equals −mu_base (the entropy), and lp equals the sum of the
// fast scorer's per-token log likelihoods, so the ratio reduces to sum_ll / −mu_base.
TEST_F(Careful, IdenticalModelsGiveLogProbOverEntropy) {
  ModelHandle m = model("same", test::byte_spec(5));
  ASSERT_TRUE(m);
  const float bino = ratio_or_fail(m.get(), m.get(), kText);
  const ScoreResult fast = score_fast(m.get(), kText).value();
  double sum_ll = 0;
  for (const auto& t : fast.tokens) sum_ll += t.ll;
  const Sums ref = reference(m.get(), m.get(), kText);
  const double want = sum_ll / -ref.mu_base;
  EXPECT_NEAR(bino, want, 1e-4 * std::abs(want));
}

TEST_F(Careful, Errors) {
  ModelHandle bytes = model("bytes", test::byte_spec(1));
  ModelHandle other = model("other", test::byte_spec(2, Vocab::bytes_other_merges));
  ASSERT_TRUE(bytes && other);
  // Asserting that the two tokenizations really differ keeps the first case from passing for some
  // other reason.
  ASSERT_NE(tokens_of(bytes.get(), kText), tokens_of(other.get(), kText));

  testmodels::ModelSpec certain_spec = test::byte_spec(3);
  // " the" is one token in the byte vocabulary, and its id becomes the generated model's
  // certain_token.
  certain_spec.certain_token = tokens_of(bytes.get(), " the")[0];
  ModelHandle certain = model("certain", certain_spec);
  ASSERT_TRUE(certain);

  struct Case {
    const char* name;
    llama_model* base;
    llama_model* instruct;
    std::string text;
    std::string error;
  };
  // "empty text" pairs mismatched tokenizers yet expects "too short", so the length check must
  // answer before the tokenizers are compared. Seven words make seven tokens, below the eight the
  // scorer needs.
  const Case cases[] = {
      {"tokenizers differ", bytes.get(), other.get(), kText, "tokenizers differ"},
      {"too short", bytes.get(), bytes.get(), test::words(7), "too short"},
      {"empty text", bytes.get(), other.get(), "", "too short"},
      {"both certain of every token", certain.get(), certain.get(), test::words(12), "degenerate"},
  };
  for (const auto& c : cases) {
    auto r = binoculars_score(c.base, c.instruct, c.text);
    ASSERT_TRUE(!r.ok()) << c.name;
    EXPECT_EQ(score_error_text(r.error()), c.error) << c.name;
  }
}

// The rows may be worked on by several threads; every bit of the result must
// be what one thread summing in position order gives.
TEST_F(Careful, ParallelRowsMatchOneThreadBitForBit) {
  struct Case {
    const char* name;
    Vocab base, instruct;
  };
  const Case cases[] = {
      {"same vocabulary", Vocab::bytes, Vocab::bytes},
      {"vocabularies of different sizes", Vocab::bytes, Vocab::bytes_bigger},
  };
  // 600 one-token words put well over 600 positions in the text, so the rows split across several
  // threads.
  const std::string text = test::words(600) + kText;
  for (const auto& c : cases) {
    ModelHandle base = model("base", test::byte_spec(11, c.base));
    ModelHandle instruct = model("instruct", test::byte_spec(22, c.instruct));
    ASSERT_TRUE(base && instruct) << c.name;
    const auto ids = tokens_of(base.get(), text);
    ASSERT_GT(ids.size(), 600u) << c.name;
    Context bc = decode_all_tokens(base.get(), ids).value();
    Context ic = decode_all_tokens(instruct.get(), ids).value();

    // The serial reference calls careful_terms one position at a time. base_lp and instr_lp are
    // scratch buffers reused across calls.
    std::vector<CarefulTerms> serial;
    std::vector<float> base_lp, instr_lp;
    double sum_ce = 0.0, sum_lp = 0.0;
    for (std::size_t p = 0; p + 1 < ids.size(); ++p) {
      const auto at = static_cast<std::int32_t>(p);
      serial.push_back(
          careful_terms(logits_row(bc.get(), at), logits_row(ic.get(), at), ids[p + 1], base_lp, instr_lp));
      // ce is summed as a double and lp is widened to double, in position order. The final ratio
      // must reproduce exactly this order.
      sum_ce += serial.back().ce;
      sum_lp += static_cast<double>(serial.back().lp);
    }

    // The thread counts include 1, 3 (uneven ranges), 8 and the count the engine itself would
    // pick.
    for (const int threads : {1, 2, 3, 8, score_thread_count()}) {
      const std::vector<CarefulTerms> got = all_careful_terms(bc.get(), ic.get(), ids, threads);
      ASSERT_EQ(got.size(), serial.size()) << c.name;
      for (std::size_t p = 0; p < got.size(); ++p) {
        // bit_cast compares exact bits, so a difference in rounding fails the test. ce is a 64-bit
        // double and lp a 32-bit float.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got[p].ce), std::bit_cast<std::uint64_t>(serial[p].ce)) << c.name << p;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(got[p].lp), std::bit_cast<std::uint32_t>(serial[p].lp)) << c.name << p;
      }
    }

    const float bino = ratio_or_fail(base.get(), instruct.get(), text);
    // The returned ratio must equal float(sum_lp / sum_ce) to the bit: the sums are kept in double
    // and rounded once.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(bino), std::bit_cast<std::uint32_t>(static_cast<float>(sum_lp / sum_ce)))
        << c.name;
  }
}

// The model is generated with nan_logit_token = 7. Scoring still succeeds, and the NaN passes
// through to the ratio rather than becoming an error.
TEST_F(Careful, NaNLogitGivesNaNRatio) {
  testmodels::ModelSpec spec = test::byte_spec(4);
  spec.nan_logit_token = 7;
  ModelHandle m = model("nan", spec);
  ASSERT_TRUE(m);
  auto r = binoculars_score(m.get(), m.get(), kText);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(std::isnan(r.value()));
}

}  // namespace
}  // namespace orv::lm
