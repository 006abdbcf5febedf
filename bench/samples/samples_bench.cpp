// Saved samples on journals of growing size: a save must not depend on the
// journal's length; list and delete read (and delete rewrites) it whole.
// Prints one line: bench samples: lines=<n> save=<us> list=<ms> delete=<ms> ...
// With a folder as its argument the data directory is made there and left behind
// with the largest journal in it (bench/samples.sh reads it again).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "samples/samples.h"

namespace fs = std::filesystem;
using namespace orv::samples;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (fs::temp_directory_path() / "orv-bench-samples-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const fs::path root = pattern;
  const fs::path data = argc > 1 ? fs::path(argv[1]) : root / "data";
  Sample s;
  s.source = "Mail";
  s.reading = "high";
  s.correction = "low";
  s.scorer = "local-model+heuristic-v3";
  // About the size of a real saved email: 1.5 KB of text and the flags the page
  // keeps for four flagged sentences, 2 KB a line in all.
  for (int i = 0; i < 34; ++i) s.text += "A sentence of an ordinary saved email text. ";
  std::string flags = "[";
  for (int i = 0; i < 4; ++i) {
    flags +=
        std::string(i ? "," : "") + "{\"end\":" + std::to_string(90 + 45 * i) + ",\"index\":" + std::to_string(2 * i) +
        ",\"level\":\"" + (i % 2 ? "watch" : "strong") +
        "\",\"reasons\":[\"very predictable wording\",\"even sentence lengths\"],\"start\":" + std::to_string(45 * i) +
        "}";
  }
  flags += "]";
  s.flags = orv::read_json_strict(flags).value;
  std::printf("bench samples:");
  for (int lines : {1000, 10000, 50000}) {
    fs::remove_all(data);
    {
      fs::create_directories(data / "feedback");
      std::ofstream f(data / "feedback" / "samples.jsonl", std::ios::binary);
      Sample l = s;
      for (int i = 0; i < lines; ++i) {
        l.id = "seed-" + std::to_string(i);
        l.ts = 1796004600000ull + static_cast<unsigned>(i);
        f << write_sample_json(l) << '\n';
      }
    }
    std::vector<double> save, list, get, del;
    for (int round = 0; round < 7; ++round) {
      auto t = Clock::now();
      auto out = feedback_save(data, s);
      save.push_back(ms_since(t) * 1000.0);
      if (!out.ok()) return 1;
      t = Clock::now();
      feedback_list(data);
      list.push_back(ms_since(t));
      t = Clock::now();
      feedback_get(data, "absent");  // reads every line
      get.push_back(ms_since(t));
      t = Clock::now();
      feedback_delete(data, "seed-" + std::to_string(lines / 2 + round));
      del.push_back(ms_since(t));
    }
    std::printf(" lines=%d save=%.0fus list=%.1fms get=%.1fms delete=%.1fms", lines, median(save), median(list),
                median(get), median(del));
  }
  std::printf("\n");
  fs::remove_all(root);  // a data directory given as the argument stays for the caller
  return 0;
}
