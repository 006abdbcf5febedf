// A whole "samples.jsonl" through the store's list, get and delete: the list is
// JSON and shows the lines the general reader takes (up to the longest line a save
// writes), get finds what it shows, and a delete removes exactly the samples
// with that id and keeps every other one the list showed.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "core/json_read.h"
#include "fuzz_check.h"
#include "samples/samples.h"
#include "scratch_dir.h"

using namespace orv;
namespace fs = std::filesystem;

namespace {

// id -> how many times the list shows it.
std::map<std::string, int> listed_ids(const fs::path& data_dir, std::size_t& count) {
  const auto out = samples::feedback_list(data_dir);
  FUZZ_CHECK(out.ok());
  const JsonReadResult r = read_json_strict(out.value());
  FUZZ_CHECK(r.ok && r.value.is_array());
  std::map<std::string, int> ids;
  std::uint64_t previous_ts = UINT64_MAX;
  for (const Json& entry : r.value) {
    std::string id;
    std::uint64_t ts = 0;
    FUZZ_CHECK(get_string(entry, "id", id) == Field::ok);
    FUZZ_CHECK(get_u64(entry, "ts", ts) == Field::ok);
    FUZZ_CHECK(ts <= previous_ts);  // newest first
    previous_ts = ts;
    ++ids[id];
  }
  count = r.value.size();
  return ids;
}

// id -> how many lines of `file` read as a sample with it through the general
// reader alone; a line that is not UTF-8, or longer than any a save writes, is
// passed over.
std::map<std::string, int> ids_in(std::string_view file) {
  std::map<std::string, int> ids;
  while (!file.empty()) {
    const std::size_t lf = file.find('\n');
    std::string_view line = file.substr(0, lf);
    file.remove_prefix(lf == std::string_view::npos ? file.size() : lf + 1);
    if (line.size() + 1 > samples::kMaxLineBytes) continue;  // with its line feed, kept or not
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!is_valid_utf8(line)) continue;
    samples::Sample s;
    if (samples::sample_from_line_general(line, s)) ++ids[s.id];
  }
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const fs::path data_dir = fuzz::scratch_dir() / "data";
  fs::create_directories(data_dir / "feedback");
  {
    std::ofstream out(data_dir / "feedback" / "samples.jsonl", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data) + 1, static_cast<std::streamsize>(size - 1));
  }

  std::size_t before = 0;
  const auto ids = listed_ids(data_dir, before);
  FUZZ_CHECK(ids == ids_in(fuzz::as_text(data + 1, size - 1)));
  FUZZ_CHECK(samples::feedback_get(data_dir, "\x01no such id").value() == "null");
  if (ids.empty()) return 0;

  // The first byte picks which listed id goes.
  auto it = ids.begin();
  std::advance(it, data[0] % ids.size());
  const std::string id = it->first;

  const auto got = samples::feedback_get(data_dir, id);
  FUZZ_CHECK(got.ok());
  const JsonReadResult sample = read_json_strict(got.value());
  FUZZ_CHECK(sample.ok);
  std::string got_id;
  FUZZ_CHECK(get_string(sample.value, "id", got_id) == Field::ok && got_id == id);

  const auto deleted = samples::feedback_delete(data_dir, id);
  FUZZ_CHECK(deleted.ok() && deleted.value() == "true");
  std::size_t after = 0;
  auto left = listed_ids(data_dir, after);
  FUZZ_CHECK(after == before - static_cast<std::size_t>(it->second));
  FUZZ_CHECK(left.count(id) == 0);
  auto expected = ids;
  expected.erase(id);
  FUZZ_CHECK(left == expected);
  FUZZ_CHECK(samples::feedback_delete(data_dir, id).value() == "false");
  return 0;
}
