// Readings of large GTK windows through the reader's three functions, over the real
// AT-SPI bus: 1,000, 2,500 and 5,000 labels and containers nested 40 deep; the
// helper's memory after the readings of 5,000 labels; the longest stall of each
// window's main loop during its readings; and a soak: many readings of a window of
// 50,000 labels by one helper, with its memory at the first and the last. Given a
// second helper program (an older build), both read each window of the first set in
// turns and both sets of figures are printed; the soak uses the first helper only.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "front_app_process.h"
#include "reader/helper.h"
#include "reader/reader.h"

namespace {

struct Window {
  const char* scenario;
  const char* name;
  const char* text_start;  // how the window's text begins
};

const Window kWindows[] = {
    {"labels:1000", "labels-1000", "w0 w1 "},
    {"labels:2500", "labels-2500", "w0 w1 "},
    {"labels:5000", "labels-5000", "w0 w1 "},
    {"nested:40", "nested-40", "d0 \nd1 \n"},
};

struct Side {
  std::string helper;
  std::string label;
  std::vector<std::vector<double>> ms;  // per window
  std::vector<double> cold_ms;          // a fresh helper's first reading
  std::vector<int> failed;
  std::vector<std::string> text;              // the last reading's record, per window
  std::vector<double> stall_cpu, stall_wall;  // the window's longest main-loop stall, per window
  double rss_mib = 0, pss_mib = 0, anon_mib = 0;
};

double proc_field(int pid, const char* file, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key)) / 1024;
  }
  return 0;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string fmt(double ms) { return ms < 0 ? std::string("failed") : std::to_string(static_cast<long>(ms + 0.5)); }

// The text field of a record (after the fifth separator).
std::string text_of(const std::string& record) {
  std::size_t at = 0;
  for (int i = 0; i < 5; ++i) {
    at = record.find('\x1F', at);
    if (at == std::string::npos) return {};
    ++at;
  }
  return record.substr(at);
}

std::size_t count_words(const std::string& text) {
  std::size_t n = 0;
  bool in_word = false;
  for (unsigned char c : text) {
    const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (!blank && !in_word) ++n;
    in_word = !blank;
  }
  return n;
}

// 200 readings of 50,000 labels by one helper: its resident memory after the first
// and after the last, the words of the last reading, the window's longest stall.
int soak(const char* front_app, const std::string& helper) {
  const char* env = std::getenv("READER_SOAK_READINGS");
  const int readings = env ? std::max(2, std::atoi(env)) : 200;
  orv::reader::test::FrontApp app(front_app, "labels:50000");
  if (!app.wait_line("ready", 300)) {
    std::fprintf(stderr, "bench reader-soak: the test window labels:50000 did not come up\n");
    return 1;
  }
  orv::reader::set_helper_command({helper, orv::reader::HELPER_ARG});
  app.stall();  // from here on
  const std::string prefix = std::to_string(app.pid()) + "\x1F";
  double rss_first = 0, rss_last = 0, slowest = 0;
  std::vector<double> ms;
  std::string last;
  int ours = 0;
  for (int i = 0; i < readings; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    char* s = orv_ax_read_front(0);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    slowest = std::max(slowest, ms.back());
    last = s ? s : "";
    if (s && std::strncmp(s, prefix.c_str(), prefix.size()) == 0) ++ours;
    orv_free(s);
    const double rss = proc_field(orv::reader::helper_pid(), "status", "VmRSS:");
    if (i == 0) rss_first = rss;
    rss_last = rss;
  }
  const auto [wall, cpu] = app.stall();
  app.send("quit");
  std::printf(
      "bench reader-soak: window=labels-50000 readings=%d rss-first=%.1f rss-last=%.1f words=%zu app-stall=%s\n",
      readings, rss_first, rss_last, count_words(text_of(last)), fmt(cpu).c_str());
  std::printf(
      "bench reader-soak-detail: reading-median=%s reading-max=%s readings-of-the-window=%d app-stall-wall=%s\n",
      fmt(median(ms)).c_str(), fmt(slowest).c_str(), ours, fmt(wall).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FRONT_APP.py HELPER_PROGRAM [OLD_HELPER_PROGRAM]\n", argv[0]);
    return 2;
  }
  // READER_SOAK=0: no soak; READER_SOAK=only: the soak alone.
  const char* soak_env = std::getenv("READER_SOAK");
  const std::string soak_mode = soak_env ? soak_env : "";
  if (soak_mode == "only") return soak(argv[1], argv[2]);
  const char* runs_env = std::getenv("READER_RUNS");
  const int runs = runs_env ? std::max(1, std::atoi(runs_env)) : 5;
  std::vector<Side> sides;
  sides.emplace_back();
  sides.back().helper = argv[2];
  sides.back().label = "new";
  if (argc > 3) {
    sides.emplace_back();
    sides.back().helper = argv[3];
    sides.back().label = "old";
  }
  for (auto& s : sides) {
    s.ms.resize(std::size(kWindows));
    s.cold_ms.assign(std::size(kWindows), -1);
    s.failed.assign(std::size(kWindows), 0);
    s.text.resize(std::size(kWindows));
    s.stall_cpu.assign(std::size(kWindows), -1);
    s.stall_wall.assign(std::size(kWindows), -1);
  }

  for (std::size_t w = 0; w < std::size(kWindows); ++w) {
    const Window& win = kWindows[w];
    orv::reader::test::FrontApp app(argv[1], win.scenario);
    if (!app.wait_line("ready")) {
      std::fprintf(stderr, "bench reader: the test window %s did not come up\n", win.scenario);
      return 1;
    }
    const std::string prefix = std::to_string(app.pid()) + "\x1F";
    const std::string start = std::string("\x1F") + win.text_start;
    auto read = [&](std::string* record) {
      char* s = orv_ax_read_front(0);
      bool ok = s && std::strncmp(s, prefix.c_str(), prefix.size()) == 0 && std::strstr(s, start.c_str());
      if (record) *record = s ? s : "(none)";
      orv_free(s);
      return ok;
    };
    // Until the whole window is known to the accessibility side (bounded): the first
    // readings make GTK create the labels' accessible objects.
    orv::reader::set_helper_command({sides[0].helper, orv::reader::HELPER_ARG});
    bool warm = false;
    std::string last;
    for (int i = 0; i < 20 && !warm; ++i) {
      warm = read(&last);
      if (!warm) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (!warm) {
      std::fprintf(stderr, "bench reader: no reading of the test window %s; last: %.200s\n", win.scenario,
                   last.c_str());
      return 1;
    }
    // In turns: each side starts a fresh helper and reads until it has a reading (the
    // first whole one is timed apart: it fetches what later readings keep), then reads
    // `runs` / 2 times.
    for (int turn = 0; turn < 2; ++turn) {
      for (auto& side : sides) {
        orv::reader::set_helper_command({side.helper, orv::reader::HELPER_ARG});
        app.stall();  // the stalls of this side's readings from here
        bool first = false;
        for (int i = 0; i < 20 && !first; ++i) {
          auto t0 = std::chrono::steady_clock::now();
          first = read(nullptr);
          double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
          if (first && turn == 0) side.cold_ms[w] = ms;
          if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        const int timed = turn == 0 ? (runs + 1) / 2 : runs / 2;
        for (int i = 0; i < timed; ++i) {
          auto t0 = std::chrono::steady_clock::now();
          std::string record;
          bool ok = read(&record);
          double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
          if (!ok) {
            std::fprintf(stderr, "bench reader: %s %s: %.120s\n", side.label.c_str(), win.scenario, record.c_str());
            ++side.failed[w];
            continue;
          }
          side.ms[w].push_back(ms);
          side.text[w] = record;
        }
        const auto [wall, cpu] = app.stall();
        side.stall_cpu[w] = std::max(side.stall_cpu[w], cpu);
        side.stall_wall[w] = std::max(side.stall_wall[w], wall);
        if (std::string(win.name) == "labels-5000" && turn == 1) {  // after the largest readings
          side.rss_mib = proc_field(orv::reader::helper_pid(), "status", "VmRSS:");
          // Most resident pages are shared libraries; the proportional figure says what
          // the helper costs beside the program.
          side.pss_mib = proc_field(orv::reader::helper_pid(), "smaps_rollup", "Pss:");
          side.anon_mib = proc_field(orv::reader::helper_pid(), "status", "RssAnon:");
        }
      }
    }
    app.send("quit");
  }

  bool all_read = true;
  for (auto& side : sides) {
    const char* tag = side.label == "new" ? "reader" : "reader-old";
    std::string line = std::string("bench ") + tag + ":";
    std::string detail = std::string("bench ") + tag + "-detail:";
    std::string stall = std::string("bench ") + tag + "-stall:";
    std::string stall_wall;
    for (std::size_t w = 0; w < std::size(kWindows); ++w) {
      line += std::string(" ") + kWindows[w].name + "=" + fmt(median(side.ms[w]));
      detail += std::string(" ") + kWindows[w].name + "-first=" + fmt(side.cold_ms[w]) + " " + kWindows[w].name +
                "-failed=" + std::to_string(side.failed[w]);
      stall += std::string(" ") + kWindows[w].name + "=" + fmt(side.stall_cpu[w]);
      stall_wall += std::string(" ") + kWindows[w].name + "-wall=" + fmt(side.stall_wall[w]);
      if (side.ms[w].empty() && side.label == "new") all_read = false;
    }
    double m2500 = median(side.ms[1]), m5000 = median(side.ms[2]);
    char growth[64] = "failed";
    if (m2500 > 0 && m5000 > 0) std::snprintf(growth, sizeof growth, "%.2f", m5000 / m2500);
    char mem[128];
    std::snprintf(mem, sizeof mem, " growth-2500-5000=%s helper-rss=%.1f helper-pss=%.1f helper-anon=%.1f", growth,
                  side.rss_mib, side.pss_mib, side.anon_mib);
    std::printf("%s%s\n%s runs=%d\n%s%s\n", line.c_str(), mem, detail.c_str(), runs, stall.c_str(), stall_wall.c_str());
  }
  if (sides.size() == 2) {
    std::string line = "bench reader-vs-old:";
    for (std::size_t w = 0; w < std::size(kWindows); ++w) {
      double n = median(sides[0].ms[w]), o = median(sides[1].ms[w]);
      char r[32] = "n/a";
      if (n > 0 && o > 0) std::snprintf(r, sizeof r, "%.1f", o / n);
      const bool same = !sides[0].text[w].empty() && sides[0].text[w] == sides[1].text[w];
      line += std::string(" ") + kWindows[w].name + "=" + r + (same ? "x(same-text)" : "x(text-differs)");
    }
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
  const int soaked = soak_mode == "0" ? 0 : soak(argv[1], sides[0].helper);
  if (!all_read) {
    std::fprintf(stderr, "bench reader: some window had no timed reading\n");
    return 1;
  }
  return soaked;
}
