#include "lm/model.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string_view>

#include "core/utf.h"
#include "ggml-backend.h"
#include "llama.h"
#include "lm/model_hooks.h"

namespace orv::lm {

namespace {

#ifdef ORVELLA_TEST_BUILD
std::atomic<std::uint64_t> g_backend_inits{0};
#endif
std::once_flag g_backend_once;
std::atomic<bool> g_stop_work{false};

bool keep_loading(float, void*) { return !g_stop_work.load(); }

void discard_log(ggml_log_level, const char*, void*) {}

// ggml's CPU code comes in variants, one per family of processors, as modules beside
// the ggml library itself (in the build's llama.cpp folder, or the program's own
// library folder once installed); ggml loads the best one this processor runs. A ggml
// linked statically has its CPU code built in, and finds no modules beside the program.
void load_cpu_backend() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ggml_backend_load_all_from_path), &info) == 0 || info.dli_fname == nullptr)
    return;
  const std::filesystem::path dir = std::filesystem::path(info.dli_fname).parent_path();
  if (!dir.empty()) ggml_backend_load_all_from_path(dir.c_str());
}

void init_llama_backend() {
  // Loading the CPU variant logs a line per module tried: silence first.
  llama_log_set(discard_log, nullptr);
  load_cpu_backend();
  llama_backend_init();
#ifdef ORVELLA_TEST_BUILD
  g_backend_inits.fetch_add(1);
#endif
}

}  // namespace

llama_model_params model_params() {
  llama_model_params params = llama_model_default_params();
  params.n_gpu_layers = MODEL_GPU_LAYERS;
  params.progress_callback = keep_loading;
  params.progress_callback_user_data = nullptr;
  return params;
}

void stop_model_work(bool stop) { g_stop_work.store(stop); }

bool model_work_stopped() { return g_stop_work.load(); }

void ensure_backend_once() { std::call_once(g_backend_once, init_llama_backend); }

#ifdef ORVELLA_TEST_BUILD
std::uint64_t backend_init_count() { return g_backend_inits.load(); }
#endif

Result<ModelHandle> load_model_file(const std::filesystem::path& path, const llama_model_params& params) {
  const std::string& bytes = path.native();
  if (!is_valid_utf8(bytes)) return Error{"failed to convert path " + lossy_utf8(bytes) + " to str"};
  if (const auto nul = bytes.find('\0'); nul != std::string::npos)
    return Error{"null byte in string nul byte found in provided data at position: " + std::to_string(nul)};
  llama_model* model = llama_model_load_from_file(bytes.c_str(), params);
  if (model == nullptr) return Error{"null result from llama cpp"};
  return ModelHandle(model, llama_model_free);
}

Result<ModelHandle> load_model_file(const std::filesystem::path& path) { return load_model_file(path, model_params()); }

}  // namespace orv::lm
