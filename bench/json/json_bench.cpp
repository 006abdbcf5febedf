// The strict reader on 256 KiB bodies: an object of about 27,000 keys against an
// array of the same bytes (each ':' a ','), so the difference is what the keys cost.
// Then a saved sample's line (about 2 KB, mostly one string) read by the strict
// reader with the journal's options against nlohmann's own parse of it.
// Prints:
//   bench json: keys-256k=<s> array-256k=<s>
//   bench json-detail: keys=<n> bytes=<n> ratio=<keys/array> runs=<n>
//   bench json-line: strict=<MB/s> plain=<MB/s> ratio=<strict time/plain time> line-bytes=<n>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/json_read.h"

using Clock = std::chrono::steady_clock;

namespace {

template <typename F>
double median_seconds(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    t.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "bench json: %s did not read\n", what);
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  constexpr std::size_t kBytes = 262144;

  std::string keys = "{", array = "[";
  int n = 0;
  for (;; ++n) {
    const std::string member = (n ? "," : "") + ("\"" + std::to_string(n) + "\"") + ":0";
    if (keys.size() + member.size() + 1 > kBytes) break;
    keys += member;
    std::string item = member;
    item[item.rfind(':')] = ',';
    array += item;
  }
  keys += '}';
  array += ']';

  // The strictest reading: every key checked against the object's others.
  const orv::JsonReadOptions strict;
  const double t_keys = median_seconds(runs, [&] { must(orv::read_json_strict(keys, strict).ok, "the object"); });
  const double t_array = median_seconds(runs, [&] { must(orv::read_json_strict(array, strict).ok, "the array"); });
  std::printf("bench json: keys-256k=%.4f array-256k=%.4f\n", t_keys, t_array);
  std::printf("bench json-detail: keys=%d bytes=%zu ratio=%.2f runs=%d\n", n, keys.size(), t_keys / t_array, runs);

  std::string text;
  for (int i = 0; i < 40; ++i) text += "A sentence of an ordinary saved email text. ";
  const std::string line = R"({"id":"19d2b7c1e40-0a1b2c3d","ts":1796004600000,"source":"Mail","reading":"high",)"
                           R"("correction":"low","text":")" +
                           text +
                           R"(","flags":[{"end":44,"level":"watch","start":0}],"scorer":"local-model+heuristic-v3"})";
  orv::JsonReadOptions journal;  // as the samples store reads its lines
  journal.top_level = orv::DuplicateKeys::keep_last;
  journal.nested = orv::DuplicateKeys::keep_last;
  constexpr int kLines = 2000;
  const double t_strict = median_seconds(runs, [&] {
    for (int i = 0; i < kLines; ++i) must(orv::read_json_strict(line, journal).ok, "the line");
  });
  const double t_plain = median_seconds(runs, [&] {
    for (int i = 0; i < kLines; ++i) must(orv::Json::parse(line).is_object(), "the line");
  });
  const double mb = static_cast<double>(line.size()) * kLines / 1e6;
  std::printf("bench json-line: strict=%.1fMB/s plain=%.1fMB/s ratio=%.2f line-bytes=%zu\n", mb / t_strict,
              mb / t_plain, t_strict / t_plain, line.size());
  return 0;
}
