// orv-bench-model-check DIR ROUNDS: times the check a model file gets before its
// first use when the program has not verified it (lm::check_before_use: the whole
// file read and hashed with SHA-256, then the record written), on a file of the
// fast model's catalog size, 675,710,816 bytes of random data kept in DIR.
// "cold": the file's pages dropped from the page cache first (posix_fadvise), as
// after a reboot; "warm": the file just read, as when it was put in place moments
// ago. Prints the medians and the range over ROUNDS rounds of each.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/file_io.h"
#include "lm/state.h"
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

double check_seconds(const fs::path& dir, const ModelSource& source) {
  fs::remove(dir / orv::lm::VERIFIED_RECORD);
  const auto start = std::chrono::steady_clock::now();
  const auto checked = orv::lm::check_before_use(dir, source);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (checked.why || !fs::exists(dir / orv::lm::VERIFIED_RECORD)) {
    std::fprintf(stderr, "orv-bench-model-check: the check failed\n");
    std::exit(1);
  }
  return s;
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
    orv::lm::sha256_of_fd(fd.get(), length, source.sha256);
  }
  std::vector<double> cold, warm;
  for (int i = 0; i < rounds; ++i) {
    drop_cache(dir / source.file);
    cold.push_back(check_seconds(dir, source));
    warm.push_back(check_seconds(dir, source));
  }
  const Figures c = figures(cold), w = figures(warm);
  const double mb = static_cast<double>(kSize) / 1e6;
  std::printf("bench model-check: cold=%.2fs warm=%.2fs\n", c.median, w.median);
  std::printf(
      "bench model-check-detail: bytes=%llu rounds=%d cold-range=%.2f..%.2f warm-range=%.2f..%.2f "
      "cold-rate=%.0fMB/s warm-rate=%.0fMB/s\n",
      static_cast<unsigned long long>(kSize), rounds, c.min, c.max, w.min, w.max, mb / c.median, mb / w.median);
  return 0;
}
