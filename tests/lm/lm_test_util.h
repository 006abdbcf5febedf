// Shared helpers of the engine tests: a private temporary directory and
// generated models loaded through the engine itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fixtures/model_gen.h"
#include "lm/model.h"

namespace orv::lm::test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::path(::testing::TempDir()) / "orv-lm-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline fs::path write_model(const fs::path& path, const testmodels::ModelSpec& spec) {
  testmodels::write_model(spec, path.string());
  return path;
}

inline testmodels::ModelSpec byte_spec(std::uint64_t seed = 1, testmodels::Vocab vocab = testmodels::Vocab::bytes) {
  testmodels::ModelSpec spec;
  spec.vocab = vocab;
  spec.seed = seed;
  return spec;
}

inline ModelHandle load_or_die(const fs::path& path) {
  ensure_backend_once();  // keeps llama.cpp quiet in test output
  auto loaded = load_model_file(path);
  if (!loaded) {
    ADD_FAILURE() << "load " << path << ": " << loaded.error();
    return nullptr;
  }
  return loaded.value();
}

// n words that the byte vocabularies keep whole: one token each.
inline std::string words(std::size_t n) {
  static const char* const kWords[] = {" the", " model", " reads", " text", " and", " of", " to", " in"};
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += kWords[i % 8];
  return out;
}

}  // namespace orv::lm::test
