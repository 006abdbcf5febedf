// Small helpers shared by the model tests.
#pragma once

#include <openssl/evp.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/random.h"
#include "lm/status.h"
#include "support/files.h"

namespace orv::lmtest {

namespace fs = std::filesystem;

using test_support::TempDir;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// Temporary files of settings writes left in the data directory (none expected).
inline std::vector<std::string> settings_temps(const fs::path& data) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".settings")) out.push_back(name);
  }
  return out;
}

inline std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

inline std::string sha256_hex(const std::string& data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(data.data(), data.size(), d, &n, EVP_sha256(), nullptr);
  return hex_lower(d, n);
}

// Keeps a verdict on the file of `source` as it is now (usable unless `fault`
// says otherwise), as a check would.
inline void keep_verdict(lm::LmState& state, const lm::ModelSource& source, lm::FileFault fault = lm::FileFault::none,
                         std::string detail = {}) {
  const auto id = lm::file_identity(state.model_path(source));
  if (!id) throw std::runtime_error("no file to keep a verdict on: " + source.file);
  state.checks.keep(source.file, lm::FileVerdict{*id, fault, std::move(detail)});
}

// Keeps every "lm-status" payload.
class RecordingEvents : public lm::LmEvents {
 public:
  void emit_lm_status(const std::string& json) override {
    std::lock_guard lock(mu_);
    raw_.push_back(json);
    cv_.notify_all();
  }
  std::vector<std::string> raw() const {
    std::lock_guard lock(mu_);
    return raw_;
  }
  std::vector<nlohmann::json> parsed() const {
    std::vector<nlohmann::json> out;
    for (const auto& s : raw()) out.push_back(nlohmann::json::parse(s));
    return out;
  }
  // Waits (at most `limit`) for an event that satisfies `pred` and answers it.
  std::optional<nlohmann::json> wait_for(const std::function<bool(const nlohmann::json&)>& pred,
                                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    size_t seen = 0;
    std::optional<nlohmann::json> found;
    cv_.wait_for(lock, limit, [&] {
      for (; seen < raw_.size(); ++seen) {
        auto ev = nlohmann::json::parse(raw_[seen]);
        if (pred(ev)) {
          found = std::move(ev);
          return true;
        }
      }
      return false;
    });
    return found;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> raw_;
};

}  // namespace orv::lmtest
