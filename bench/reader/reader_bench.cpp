// One reading of a window of 5,000 labels through the reader's three functions,
// over the real AT-SPI bus, and the helper's resident memory afterwards.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "front_app_process.h"
#include "reader/helper.h"
#include "reader/reader.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FRONT_APP.py HELPER_PROGRAM [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  orv::reader::set_helper_command({argv[2], orv::reader::HELPER_ARG});
  orv::reader::test::FrontApp app(argv[1], "labels:5000");
  if (!app.wait_line("ready")) {
    std::fprintf(stderr, "bench reader: the test window did not come up\n");
    return 1;
  }
  const std::string prefix = std::to_string(app.pid()) + "\x1F";
  auto read = [&](std::size_t* len) {
    char* s = orv_ax_read_front(0);
    bool ok = s && std::strncmp(s, prefix.c_str(), prefix.size()) == 0 && std::strstr(s, "\x1Fw0 w1 ");
    if (ok && len) *len = std::strlen(s);
    orv_free(s);
    return ok;
  };
  // Until the whole window is known to the accessibility side (bounded).
  bool warm = false;
  for (int i = 0; i < 20 && !warm; ++i) {
    warm = read(nullptr);
    if (!warm) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (!warm) {
    std::fprintf(stderr, "bench reader: no reading of the test window\n");
    return 1;
  }
  std::vector<double> ms;
  std::size_t len = 0;
  int failed = 0;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    bool ok = read(&len);
    auto t1 = std::chrono::steady_clock::now();
    if (!ok) {
      ++failed;
      continue;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  double rss_kib = 0;
  std::ifstream status("/proc/" + std::to_string(orv::reader::helper_pid()) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) rss_kib = std::atof(line.c_str() + 6);
  }
  // Most of the resident pages are shared libraries the program links; the
  // proportional figure says what the helper costs beside the program.
  double pss_kib = 0;
  std::ifstream rollup("/proc/" + std::to_string(orv::reader::helper_pid()) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    if (line.rfind("Pss:", 0) == 0) pss_kib = std::atof(line.c_str() + 4);
  }
  if (ms.empty()) {
    std::fprintf(stderr, "bench reader: every timed reading failed\n");
    return 1;
  }
  std::sort(ms.begin(), ms.end());
  std::printf("bench reader: window-5000=%.0f helper-rss=%.1f\n", ms[ms.size() / 2], rss_kib / 1024);
  std::printf("bench reader-detail: runs=%zu failed=%d min=%.0f max=%.0f record-bytes=%zu helper-pss=%.1f\n", ms.size(),
              failed, ms.front(), ms.back(), len, pss_kib / 1024);
  app.send("quit");
  return 0;
}
