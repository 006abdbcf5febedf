// orv-bench-model-check DIR ROUNDS: times the check a model file gets when the
// program has not verified it (lm::check_file: the whole file read and hashed with
// SHA-256, then the record written), on a file of the fast model's catalog size,
// 675,710,816 bytes of random data kept in DIR. "cold": the file's pages dropped
// from the page cache first (posix_fadvise), as after a reboot; "warm": the file
// just read, as when it was put in place moments ago. "zeros": a sparse file of
// zeros of that size, as `truncate -s` makes one, timed from the start of the
// checker (lm::start_file_checks, as the program starts it) to the announcement
// that it cannot be used. Prints the medians and the range over ROUNDS rounds.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "core/sha256.h"
#include "lm/state.h"
#include "lm/status.h"
#include "lm/verify.h"

namespace fs = std::filesystem;
using orv::lm::ModelSource;

namespace {

constexpr std::uint64_t kSize = 675710816;

void make_file(const fs::path& path) {
  if (fs::exists(path) && fs::file_size(path) == kSize) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937_64 gen(1);
  std::vector<std::uint64_t> block(1 << 17);
  for (std::uint64_t written = 0; written < kSize;) {
    for (auto& w : block) w = gen();
    const std::uint64_t n = std::min<std::uint64_t>(kSize - written, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    written += n;
  }
}

void drop_cache(const fs::path& path) {
  const orv::UniqueFd fd = orv::open_fd(path, O_RDONLY);
  ::fdatasync(fd.get());
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
}

orv::lm::Catalog catalog_of(const ModelSource& fast) {
  orv::lm::Catalog catalog = orv::lm::default_catalog("https://127.0.0.1:9");
  catalog.fast = fast;
  return catalog;
}

double check_seconds(const fs::path& dir, const ModelSource& source) {
  fs::remove(dir / orv::lm::VERIFIED_RECORD);
  orv::lm::LmState state(dir, {}, catalog_of(source));
  const auto start = std::chrono::steady_clock::now();
  const auto checked = orv::lm::check_file(state, source);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!checked || !checked->usable() || !fs::exists(dir / orv::lm::VERIFIED_RECORD)) {
    std::fprintf(stderr, "orv-bench-model-check: the check failed\n");
    std::exit(1);
  }
  return s;
}

// Waits for the status that no longer says "checking".
class VerdictEvents : public orv::lm::LmEvents {
 public:
  void emit_lm_status(const std::string& json) override {
    std::lock_guard lock(mutex_);
    if (json.starts_with(R"({"state":"error")")) said_ = true;
    cv_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return said_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool said_ = false;
};

double zeros_seconds(const fs::path& dir, const ModelSource& real) {
  const fs::path zeros_dir = dir / "zeros";
  fs::create_directories(zeros_dir);
  const fs::path file = zeros_dir / real.file;
  fs::remove(file);
  std::ofstream(file).close();
  fs::resize_file(file, real.size);
  auto state = std::make_shared<orv::lm::LmState>(zeros_dir, orv::lm::Settings{true, false}, catalog_of(real));
  auto events = std::make_shared<VerdictEvents>();
  const auto start = std::chrono::steady_clock::now();
  orv::lm::start_file_checks(state, events);
  if (!events->wait()) {
    std::fprintf(stderr, "orv-bench-model-check: the zero-filled file was not found unusable\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Figures {
  double median, min, max;
};

Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: orv-bench-model-check DIR ROUNDS\n", stderr);
    return 2;
  }
  const fs::path dir = fs::path(argv[1]) / "model-check";
  const int rounds = std::max(1, std::atoi(argv[2]));
  fs::create_directories(dir);
  ModelSource source{"qwen2.5-0.5b-instruct-q8_0.gguf", "", "", kSize};
  make_file(dir / source.file);
  {
    const orv::UniqueFd fd = orv::open_fd(dir / source.file, O_RDONLY);
    std::uint64_t length = 0;
    orv::sha256_of_fd(fd.get(), length, source.sha256);
  }
  std::vector<double> cold, warm, zeros;
  for (int i = 0; i < rounds; ++i) {
    drop_cache(dir / source.file);
    cold.push_back(check_seconds(dir, source));
    warm.push_back(check_seconds(dir, source));
    zeros.push_back(zeros_seconds(dir, source));
  }
  const Figures c = figures(cold), w = figures(warm), z = figures(zeros);
  const double mb = static_cast<double>(kSize) / 1e6;
  std::printf("bench model-check: cold=%.2fs warm=%.2fs zeros=%.2fs\n", c.median, w.median, z.median);
  std::printf(
      "bench model-check-detail: bytes=%llu rounds=%d cold-range=%.2f..%.2f warm-range=%.2f..%.2f "
      "zeros-range=%.2f..%.2f cold-rate=%.0fMB/s warm-rate=%.0fMB/s\n",
      static_cast<unsigned long long>(kSize), rounds, c.min, c.max, w.min, w.max, z.min, z.max, mb / c.median,
      mb / w.median);
  return 0;
}
