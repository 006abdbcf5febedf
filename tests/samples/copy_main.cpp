// orv-samples-copy: one copy of the samples store in a process of its own, for the
// test that runs copies side by side on one data directory. One line per answer:
//   orv-samples-copy save DATA COUNT               "S <id>" per saved sample, "E <text>" per failure
//   orv-samples-copy delete DATA FIRST STEP COUNT  "D seed-<n> <reply>" for n = FIRST, FIRST+STEP, ...
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "samples/samples.h"

int main(int argc, char** argv) {
  using namespace orv::samples;
  if (argc < 4) return 2;
  const std::string mode = argv[1];
  const std::filesystem::path data = argv[2];
  if (mode == "save") {
    Sample s;
    s.source = "Copy";
    s.reading = "low";
    s.correction = "high";
    s.text = "A sample saved while another copy deletes.";
    for (long i = 0, n = std::atol(argv[3]); i < n; ++i) {
      const auto out = feedback_save(data, s);
      if (out.ok())
        std::printf("S %s\n", nlohmann::json::parse(out.value()).get<std::string>().c_str());
      else
        std::printf("E %s\n", out.error().message.c_str());
    }
    return 0;
  }
  if (mode == "delete" && argc == 6) {
    const long first = std::atol(argv[3]), step = std::atol(argv[4]), count = std::atol(argv[5]);
    for (long k = 0; k < count; ++k) {
      const std::string id = "seed-" + std::to_string(first + k * step);
      const auto out = feedback_delete(data, id);
      std::printf("D %s %s\n", id.c_str(), (out ? out.value() : out.error().message).c_str());
    }
    return 0;
  }
  return 2;
}
