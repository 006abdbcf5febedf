#include "samples/samples.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <system_error>

#include "core/json.h"
#include "core/os_error.h"
#include "core/random.h"
#include "core/utf.h"

namespace orv::samples {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFeedbackDir = "feedback";
constexpr const char* kSamplesFile = "samples.jsonl";
constexpr const char* kTempFile = ".samples.tmp";
constexpr std::size_t kReadChunk = 8192;

enum class Kind { string, u64, any };
struct FieldDef {
  std::string_view name;
  Kind kind;
};
constexpr std::array<FieldDef, 8> kFields = {{
    {"id", Kind::string},
    {"ts", Kind::u64},
    {"source", Kind::string},
    {"reading", Kind::string},
    {"correction", Kind::string},
    {"text", Kind::string},
    {"flags", Kind::any},
    {"scorer", Kind::string},
}};

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}

// Stores one field's value; false with the reason when its type is wrong.
bool take_field(Sample& s, std::size_t index, const Json& v, std::string& reason) {
  const FieldDef& f = kFields[index];
  if (f.kind == Kind::any) {
    s.flags = v;
    return true;
  }
  if (f.kind == Kind::u64) {
    if (v.is_number_integer() && !v.is_number_unsigned() && v.get<std::int64_t>() < 0) {
      reason = "invalid value: " + describe_json_value(v) + ", expected u64";
      return false;
    }
    if (!as_u64(v, s.ts)) {
      reason = invalid_type(v, "u64");
      return false;
    }
    return true;
  }
  std::string* target[] = {&s.id, nullptr, &s.source, &s.reading, &s.correction, &s.text, nullptr, &s.scorer};
  if (!as_string(v, *target[index])) {
    reason = invalid_type(v, "a string");
    return false;
  }
  return true;
}

std::optional<std::size_t> field_index(std::string_view key) {
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (kFields[i].name == key) return i;
  return std::nullopt;
}

// The form shared by every file failure.
std::string os_error(int err) { return os_error_text(err); }

std::string errno_text() { return os_error(errno); }

bool write_all(int fd, std::string_view data, int& err) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The raw bytes of "samples.jsonl" as far as they could be read. A read failure
// drops the line it cut short.
struct RawFile {
  bool opened = false;
  std::string bytes;
  int read_error = 0;  // errno of a failed read, else 0
};

RawFile read_raw(const fs::path& file) {
  RawFile raw;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return raw;
  raw.opened = true;
  // One allocation for the whole file: regrowing a large buffer costs more in
  // page faults than the reading itself.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    raw.bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      raw.read_error = errno;
      const auto last_lf = raw.bytes.rfind('\n');
      raw.bytes.resize(last_lf == std::string::npos ? 0 : last_lf + 1);
      break;
    }
    if (n == 0) break;
    raw.bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return raw;
}

// One line of the raw file: its bytes with the terminator, and its content.
struct RawLine {
  std::string_view whole;
  std::string_view content;  // without "\n" and a "\r" before it
};

std::vector<RawLine> split_lines(std::string_view bytes) {
  std::vector<RawLine> lines;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const auto lf = bytes.find('\n', pos);
    const std::size_t end = lf == std::string_view::npos ? bytes.size() : lf + 1;
    RawLine l;
    l.whole = bytes.substr(pos, end - pos);
    l.content = l.whole;
    if (l.content.ends_with('\n')) {
      l.content.remove_suffix(1);
      if (l.content.ends_with('\r')) l.content.remove_suffix(1);
    }
    lines.push_back(l);
    pos = end;
  }
  return lines;
}

std::uint64_t now_ms() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(since).count());
}

// Four bytes from /dev/urandom; bytes that cannot be read stay 0.
void urandom4(unsigned char (&bytes)[4]) {
  std::fill(std::begin(bytes), std::end(bytes), 0);
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::size_t got = 0;
  while (got < 4) {
    const ssize_t n = ::read(fd, bytes + got, 4 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

bool is_band(std::string_view b) { return b == "low" || b == "mixed" || b == "high"; }

void fsync_dir(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  while (::fsync(fd) < 0 && errno == EINTR) {
  }
  ::close(fd);
}

// Replaces "samples.jsonl" with `content` through the temporary file: written,
// flushed to the disk, renamed, and the rename flushed through the directory.
std::optional<std::string> rewrite_raw(const fs::path& data_dir, std::string_view content) {
  fs::path dir;
  std::string error;
  if (!ensure_feedback_dir(data_dir, dir, error)) return error;
  const fs::path tmp = dir / kTempFile;
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return errno_text();
  if (::fchmod(fd, 0600) != 0) {
    const int err = errno;
    ::close(fd);
    return os_error(err);
  }
  int err = 0;
  if (!write_all(fd, content, err)) {
    ::close(fd);
    return os_error(err);
  }
  while (::fsync(fd) < 0 && errno == EINTR) {
  }
  ::close(fd);
  if (::rename(tmp.c_str(), (dir / kSamplesFile).c_str()) != 0) return errno_text();
  fsync_dir(dir);
  return std::nullopt;
}

}  // namespace

bool sample_from_json(const Json& v, Sample& out, std::string& reason) {
  Sample s;
  if (v.is_object()) {
    bool seen[kFields.size()] = {};
    for (auto it = v.begin(); it != v.end(); ++it) {
      const auto i = field_index(it.key());
      if (!i) continue;
      seen[*i] = true;
      if (!take_field(s, *i, it.value(), reason)) return false;
    }
    for (std::size_t i = 2; i <= 5; ++i) {
      if (!seen[i]) {
        reason = "missing field `" + std::string(kFields[i].name) + "`";
        return false;
      }
    }
  } else if (v.is_array()) {
    const std::size_t n = v.size();
    if (n > kFields.size()) {
      reason = "invalid length " + std::to_string(n) + ", expected fewer elements in array";
      return false;
    }
    for (std::size_t i = 0; i < n; ++i)
      if (!take_field(s, i, v[i], reason)) return false;
    if (n < 6) {
      reason = "invalid length " + std::to_string(std::max<std::size_t>(n, 2)) +
               ", expected struct Sample with 8 elements";
      return false;
    }
  } else {
    reason = invalid_type(v, "struct Sample");
    return false;
  }
  out = std::move(s);
  return true;
}

bool sample_from_line(std::string_view line, Sample& out) {
  JsonReadOptions opts;
  opts.top_level = DuplicateKeys::keep_last;
  opts.nested = DuplicateKeys::keep_last;
  JsonReadResult r;
  try {
    r = read_json_strict(line, opts);
  } catch (const std::exception&) {
    return false;  // whatever the parser could not take is simply not a sample
  }
  if (!r.ok) return false;
  if (r.value.is_object()) {
    for (const auto& k : r.top_level_duplicates)
      if (field_index(k)) return false;  // "duplicate field"
  }
  std::string reason;
  return sample_from_json(r.value, out, reason);
}

std::string write_sample_json(const Sample& s) {
  JsonWriter w;
  w.begin_object();
  w.key("id").value(s.id);
  w.key("ts").value_u64(s.ts);
  w.key("source").value(s.source);
  w.key("reading").value(s.reading);
  w.key("correction").value(s.correction);
  w.key("text").value(s.text);
  w.key("flags").value_json(s.flags, KeyOrder::sorted);
  w.key("scorer").value(s.scorer);
  w.end_object();
  return w.take();
}

std::string write_summary_json(const SampleSummary& s) {
  JsonWriter w;
  w.begin_object();
  w.key("id").value(s.id);
  w.key("ts").value_u64(s.ts);
  w.key("source").value(s.source);
  w.key("reading").value(s.reading);
  w.key("correction").value(s.correction);
  w.key("preview").value(s.preview);
  w.end_object();
  return w.take();
}

std::string make_preview(std::string_view text) {
  std::string joined;
  for (auto word : split_words(text)) {
    if (!joined.empty()) joined += ' ';
    joined.append(word);
  }
  std::size_t pos = 0;
  std::size_t count = 0;
  while (pos < joined.size() && count < 80) {
    pos += decode_utf8(joined, pos).len;
    ++count;
  }
  if (pos >= joined.size()) return joined;
  joined.resize(pos);
  return joined + "\u2026";
}

std::string make_sample_id(std::uint64_t ts, const unsigned char (&bytes)[4]) {
  char buf[17];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, ts, 16);
  (void)ec;
  return std::string(buf, end) + "-" + hex_lower(bytes, 4);
}

bool ensure_feedback_dir(const fs::path& data_dir, fs::path& feedback_dir, std::string& error) {
  const fs::path dir = data_dir / kFeedbackDir;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    error = os_error(ec.value());
    return false;
  }
  ::chmod(data_dir.c_str(), 0700);
  if (::chmod(dir.c_str(), 0700) != 0) {
    error = errno_text();
    return false;
  }
  feedback_dir = dir;
  return true;
}

std::vector<Sample> read_samples(const fs::path& data_dir) {
  std::vector<Sample> out;
  const RawFile raw = read_raw(data_dir / kFeedbackDir / kSamplesFile);
  for (const RawLine& l : split_lines(raw.bytes)) {
    if (!is_valid_utf8(l.content)) break;
    Sample s;
    if (sample_from_line(l.content, s)) out.push_back(std::move(s));
  }
  return out;
}

std::optional<std::string> rewrite_samples(const fs::path& data_dir, const std::vector<Sample>& samples) {
  std::string content;
  for (const Sample& s : samples) {
    content += write_sample_json(s);
    content += '\n';
  }
  return rewrite_raw(data_dir, content);
}

Outcome feedback_save(const fs::path& data_dir, Sample sample) {
  if (!is_band(sample.correction) || !is_band(sample.reading)) return {false, "bad band"};
  fs::path dir;
  std::string error;
  if (!ensure_feedback_dir(data_dir, dir, error)) return {false, error};
  sample.ts = now_ms();
  unsigned char bytes[4];
  urandom4(bytes);
  sample.id = make_sample_id(sample.ts, bytes);

  const int fd = ::open((dir / kSamplesFile).c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return {false, errno_text()};
  auto fail = [fd](int err) {
    ::close(fd);
    return Outcome{false, os_error(err)};
  };
  if (::fchmod(fd, 0600) != 0) return fail(errno);
  // A save cut short earlier (a crash) may have left a line without its line
  // feed; the new line must not be glued onto it.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(errno);
  const off_t before = st.st_size;
  std::string line;
  if (before > 0) {
    char last = '\n';
    if (::pread(fd, &last, 1, before - 1) == 1 && last != '\n') line += '\n';
  }
  line += write_sample_json(sample);
  line += '\n';
  int err = 0;
  if (!write_all(fd, line, err)) {
    // Whatever part of the line got in would spoil the next save: take it back.
    if (S_ISREG(st.st_mode)) {
      while (::ftruncate(fd, before) < 0 && errno == EINTR) {
      }
    }
    return fail(err);
  }
  if (::close(fd) != 0 && errno != EINTR) return {false, errno_text()};
  return {true, json_quote(sample.id)};
}

Outcome feedback_list(const fs::path& data_dir) {
  std::vector<SampleSummary> list;
  for (Sample& s : read_samples(data_dir)) {
    SampleSummary m;
    m.preview = make_preview(s.text);
    m.id = std::move(s.id);
    m.ts = s.ts;
    m.source = std::move(s.source);
    m.reading = std::move(s.reading);
    m.correction = std::move(s.correction);
    list.push_back(std::move(m));
  }
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.ts > b.ts; });
  JsonWriter w;
  w.begin_array();
  for (const auto& m : list) w.raw(write_summary_json(m));
  w.end_array();
  return {true, w.take()};
}

Outcome feedback_get(const fs::path& data_dir, std::string_view id) {
  for (const Sample& s : read_samples(data_dir))
    if (s.id == id) return {true, write_sample_json(s)};
  return {true, "null"};
}

// Rewrites from the file's own lines: only the lines that read as a sample with
// this id go; every other line (another version's, a hand-edited one, the lines
// after one that is not UTF-8) stays byte for byte.
Outcome feedback_delete(const fs::path& data_dir, std::string_view id) {
  const RawFile raw = read_raw(data_dir / kFeedbackDir / kSamplesFile);
  std::string kept;
  kept.reserve(raw.bytes.size());
  bool removed = false;
  bool readable = true;
  for (const RawLine& l : split_lines(raw.bytes)) {
    readable = readable && is_valid_utf8(l.content);
    Sample s;
    if (readable && sample_from_line(l.content, s) && s.id == id) {
      removed = true;
      continue;
    }
    kept.append(l.whole);
  }
  if (!removed) return {true, "false"};
  // The bytes after a failed read were never seen; rewriting would drop them.
  if (raw.read_error != 0) return {false, os_error(raw.read_error)};
  if (auto e = rewrite_raw(data_dir, kept)) return {false, *e};
  return {true, "true"};
}

Outcome feedback_delete_all(const fs::path& data_dir) {
  if (auto e = rewrite_samples(data_dir, {})) return {false, *e};
  return {true, "null"};
}

}  // namespace orv::samples
