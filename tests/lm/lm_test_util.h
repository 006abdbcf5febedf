// Shared helpers of the engine tests: a private temporary directory and
// generated models loaded through the engine itself.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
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
    ADD_FAILURE() << "load " << path << ": " << loaded.error().message;
    return nullptr;
  }
  return loaded.value();
}

inline std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes over the file in place (same inode).
inline void write_bytes(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

// A modification time 5 s later than the file's: a change the clock's tick cannot hide.
inline void touch_later(const fs::path& path) {
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
}

// SHA-256 of a whole file, in lowercase hex, computed here rather than by the engine.
inline std::string sha256_of_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string data = ss.str();
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += kHex[d[i] >> 4];
    out += kHex[d[i] & 15];
  }
  return out;
}

// n words that the byte vocabularies keep whole: one token each.
inline std::string words(std::size_t n) {
  static const char* const kWords[] = {" the", " model", " reads", " text", " and", " of", " to", " in"};
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += kWords[i % 8];
  return out;
}

}  // namespace orv::lm::test
