// Readings of large GTK windows through the reader's three functions, over the real
// AT-SPI bus: 1,000, 2,500 and 5,000 labels and containers nested 40 deep; the
// helper's memory after the readings of 5,000 labels. Given a second helper program (an older build), both
// read each window in turns and both sets of figures are printed.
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
  std::vector<std::string> text;  // the last reading's record, per window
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s FRONT_APP.py HELPER_PROGRAM [OLD_HELPER_PROGRAM]\n", argv[0]);
    return 2;
  }
  const char* runs_env = std::getenv("READER_RUNS");
  const int runs = runs_env ? std::max(1, std::atoi(runs_env)) : 5;
  std::vector<Side> sides;
  sides.push_back({argv[2], "new", {}, {}, {}, {}});
  if (argc > 3) sides.push_back({argv[3], "old", {}, {}, {}, {}});
  for (auto& s : sides) {
    s.ms.resize(std::size(kWindows));
    s.cold_ms.assign(std::size(kWindows), -1);
    s.failed.assign(std::size(kWindows), 0);
    s.text.resize(std::size(kWindows));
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
    // In turns: each side starts a fresh helper and reads until it has a reading (its
    // first readings wait for libatspi to learn the application; the first whole one
    // is timed apart: it fetches what later readings keep), then reads `runs` / 2
    // times.
    for (int turn = 0; turn < 2; ++turn) {
      for (auto& side : sides) {
        orv::reader::set_helper_command({side.helper, orv::reader::HELPER_ARG});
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
    for (std::size_t w = 0; w < std::size(kWindows); ++w) {
      line += std::string(" ") + kWindows[w].name + "=" + fmt(median(side.ms[w]));
      detail += std::string(" ") + kWindows[w].name + "-first=" + fmt(side.cold_ms[w]) + " " + kWindows[w].name +
                "-failed=" + std::to_string(side.failed[w]);
      if (side.ms[w].empty() && side.label == "new") all_read = false;
    }
    double m2500 = median(side.ms[1]), m5000 = median(side.ms[2]);
    char growth[64] = "failed";
    if (m2500 > 0 && m5000 > 0) std::snprintf(growth, sizeof growth, "%.2f", m5000 / m2500);
    char mem[128];
    std::snprintf(mem, sizeof mem, " growth-2500-5000=%s helper-rss=%.1f helper-pss=%.1f helper-anon=%.1f", growth,
                  side.rss_mib, side.pss_mib, side.anon_mib);
    std::printf("%s%s\n%s runs=%d\n", line.c_str(), mem, detail.c_str(), runs);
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
  if (!all_read) {
    std::fprintf(stderr, "bench reader: some window had no timed reading\n");
    return 1;
  }
  return 0;
}
