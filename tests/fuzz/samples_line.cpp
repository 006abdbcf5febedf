// One line of "samples.jsonl" as a Sample, and back: the quick road through the
// store's own form answers as the general reader does, what is read writes a line
// that reads as the same sample, and the written text settles.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "samples/samples.h"

using namespace orv;
using samples::Sample;

namespace {

bool same_fields(const Sample& a, const Sample& b) {
  return a.id == b.id && a.ts == b.ts && a.source == b.source && a.reading == b.reading &&
         a.correction == b.correction && a.text == b.text && a.scorer == b.scorer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line = fuzz::as_text(data, size);
  Sample s, general;
  const bool ok = samples::sample_from_line(line, s);
  FUZZ_CHECK(ok == samples::sample_from_line_general(line, general));
  if (!ok) return 0;
  FUZZ_CHECK(same_fields(s, general) && s.flags == general.flags);
  FUZZ_CHECK(fuzz::is_json_text(line));

  const std::string w1 = samples::write_sample_json(s);
  FUZZ_CHECK(w1.find('\n') == std::string::npos);
  Sample s2;
  FUZZ_CHECK(samples::sample_from_line(w1, s2));
  FUZZ_CHECK(same_fields(s, s2));
  const std::string w2 = samples::write_sample_json(s2);
  // -0.0 in flags writes "-0", which reads back as the integer 0: same number.
  FUZZ_CHECK(nlohmann::json::parse(w1) == nlohmann::json::parse(w2));
  Sample s3;
  FUZZ_CHECK(samples::sample_from_line(w2, s3));
  FUZZ_CHECK(samples::write_sample_json(s3) == w2);
  return 0;
}
