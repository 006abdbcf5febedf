// The CPU code the engine runs. llama.cpp's AMX kernels crash on processors that have
// AMX (SIGSEGV in the AMX matrix multiply, SIGILL in llama-perplexity), so the build
// must never hold them: these tests fail on an AMX processor if the AMX path is in the
// loaded backend, and tests/lm/no_amx_code.sh fails on any processor if AMX code is in
// anything the engine may load.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "cpu_backend.h"
#include "lm/model.h"

namespace orv::lm {
namespace {

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(CpuBackend, LoadedVariantHasNoAmxAndUsesTheProcessorsVectorUnits) {
  ensure_backend_once();
  const auto features = test::cpu_backend_features();
  ASSERT_FALSE(features.empty()) << "no CPU backend was loaded";
  for (const auto& f : features) EXPECT_EQ(f.rfind("AMX", 0), std::string::npos) << f;
  const auto bufts = test::cpu_extra_buffer_types();
  for (const auto& t : bufts) EXPECT_EQ(t.find("AMX"), std::string::npos) << t;
  // Only the AMX path goes: weights repacked for the other kernels stay on.
  EXPECT_TRUE(has(bufts, "CPU_REPACK"));

  // The variant chosen at run time is not the baseline one where the processor can do
  // better: these are the instruction sets the scoring kernels gain most from.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    EXPECT_TRUE(has(features, "AVX2")) << "the processor has AVX2, the loaded variant does not use it";
  }
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")) {
    EXPECT_TRUE(has(features, "AVX512")) << "the processor has AVX-512, the loaded variant does not use it";
  }
}

}  // namespace
}  // namespace orv::lm
