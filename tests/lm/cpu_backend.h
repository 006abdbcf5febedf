// What the CPU backend ggml loaded for this processor was built with, and the extra
// weight buffer types it offers, asked of ggml itself.
#pragma once

#include <string>
#include <vector>

#include "ggml-backend.h"

namespace orv::lm::test {

// Names of the features the loaded CPU backend was compiled with (value "1"), e.g. "AVX2".
inline std::vector<std::string> cpu_backend_features() {
  std::vector<std::string> out;
  ggml_backend_reg_t reg = ggml_backend_reg_by_name("CPU");
  if (reg == nullptr) return out;
  auto get = reinterpret_cast<ggml_backend_get_features_t>(
      ggml_backend_reg_get_proc_address(reg, "ggml_backend_get_features"));
  if (get == nullptr) return out;
  for (const ggml_backend_feature* f = get(reg); f->name != nullptr; ++f)
    if (std::string(f->value) == "1") out.emplace_back(f->name);
  return out;
}

// Names of the CPU device's extra weight buffer types (weights repacked for a kernel).
inline std::vector<std::string> cpu_extra_buffer_types() {
  std::vector<std::string> out;
  ggml_backend_dev_t dev = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
  if (dev == nullptr) return out;
  ggml_backend_reg_t reg = ggml_backend_dev_backend_reg(dev);
  auto get = reinterpret_cast<ggml_backend_dev_get_extra_bufts_t>(
      ggml_backend_reg_get_proc_address(reg, "ggml_backend_dev_get_extra_bufts"));
  if (get == nullptr) return out;
  for (ggml_backend_buffer_type_t* t = get(dev); t != nullptr && *t != nullptr; ++t)
    out.emplace_back(ggml_backend_buft_name(*t));
  return out;
}

}  // namespace orv::lm::test
