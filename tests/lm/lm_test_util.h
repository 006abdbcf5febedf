// Shared helpers of the engine tests: a private temporary directory and
// generated models loaded through the engine itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "fixtures/model_gen.h"
#include "lm/model.h"
#include "support/files.h"

namespace orv::lm::test {

namespace fs = std::filesystem;

using test_support::TempDir;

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
