// Model access for the scoring engine: the one-time llama.cpp initialisation,
// loading a model file into a shared handle, and the score records.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

struct llama_model;
struct llama_model_params;

namespace orv::lm {

// Shared owner of one loaded model; the last holder frees it with llama_model_free.
// An empty handle means "no model".
using ModelHandle = std::shared_ptr<llama_model>;

// Every layer offloaded when a GPU is present; harmless on the CPU backend.
inline constexpr int MODEL_GPU_LAYERS = 1000;

// llama.cpp's default model parameters with n_gpu_layers = MODEL_GPU_LAYERS; a
// load gives up once stop_model_work() was called.
llama_model_params model_params();

// Ending the process: model loads and decodes under way stop at their next check
// (between graph nodes), and new ones fail at once, so no llama.cpp work is left
// running when the program exits. Process-wide; `false` lets work run again.
void stop_model_work(bool stop = true);
bool model_work_stopped();

// Initialises the llama.cpp backend at most once per process: silences its log,
// loads ggml's CPU variant for this processor from beside the ggml library, then
// initialises llama.cpp. Everything that uses llama.cpp calls this first. Safe to
// call from several threads at once.
void ensure_backend_once();

// Loads one GGUF file. Errors: "failed to convert path {} to str",
// "null byte in string nul byte found in provided data at position: {}",
// "null result from llama cpp". Callers add their own prefix.
Result<ModelHandle> load_model_file(const std::filesystem::path& path, const llama_model_params& params);

// Same, with model_params().
Result<ModelHandle> load_model_file(const std::filesystem::path& path);

// One scored token: UTF-16 offsets into the text and its natural-log probability.
struct TokenScore {
  std::uint64_t s = 0;
  std::uint64_t e = 0;
  float ll = 0.0f;
  bool operator==(const TokenScore&) const = default;
};

// The measurement of one text. A plain value: copies are independent.
struct ScoreResult {
  float ll = 0.0f;                 // mean log-probability of the scored tokens
  float fd = 0.0f;                 // fast z-score; 0 when the summed variance is not positive
  std::uint64_t n = 0;             // scored tokens (tokens used minus the first)
  std::uint64_t ms = 0;            // measuring time in whole milliseconds
  std::vector<TokenScore> tokens;  // exactly n entries, in text order
  std::optional<float> bino;       // careful ratio; absent outside careful mode or on failure
  bool operator==(const ScoreResult&) const = default;
};

// Why a measurement has no result. The page learns the kind from the command's
// error text (score_error_text, lm/result_json.h), which names it first.
enum class ScoreFailure {
  too_short,          // "too short": fewer than 8 tokens
  too_long,           // "text too long": beyond the tokenizer's 32-bit length
  tokenize,           // "tokenize: {detail}"
  load,               // "load: {detail}": a model file that cannot be used
  ctx,                // "ctx: {detail}"
  batch,              // "batch: {detail}"
  decode,             // "decode: {detail}"
  tokenizers_differ,  // the careful pair's two models read the text differently
  degenerate,         // the careful pair's cross-entropy is not positive
};

struct ScoreError {
  ScoreFailure kind = ScoreFailure::too_short;
  std::string detail;  // the library's or the file check's words, for the kinds that have them
  bool operator==(const ScoreError&) const = default;
};

// A step of a measurement: its value, or why there is none.
template <class T>
using Scored = Result<T, ScoreError>;

}  // namespace orv::lm
