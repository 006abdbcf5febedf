#include "samples/samples.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/file_io.h"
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
constexpr const char* kLockFile = ".samples.lock";
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzzing reads in small chunks: short inputs then reach the refill and long-line
// paths, and a run is not spent filling megabytes.
constexpr std::size_t kScanChunk = 64;
#else
constexpr std::size_t kScanChunk = 1 << 20;
#endif

// A sample's fields in their order, which is also the order of the array form.
// `ts` goes to Sample::ts and `flags` to Sample::flags; a string field goes to
// its `member`. A line without a required field is refused; the others default.
enum class Kind { string, u64, any };
struct FieldDef {
  std::string_view name;
  Kind kind;
  bool required;
  std::string Sample::*member;
};
constexpr std::array<FieldDef, 8> kFields = {{
    {"id", Kind::string, false, &Sample::id},
    {"ts", Kind::u64, false, nullptr},
    {"source", Kind::string, true, &Sample::source},
    {"reading", Kind::string, true, &Sample::reading},
    {"correction", Kind::string, true, &Sample::correction},
    {"text", Kind::string, true, &Sample::text},
    {"flags", Kind::any, false, nullptr},
    {"scorer", Kind::string, false, &Sample::scorer},
}};

// An array that ends before field `from` is short by the first required field
// from there on; none: the array is long enough.
constexpr std::optional<std::size_t> first_required_from(std::size_t from) {
  for (std::size_t i = from; i < kFields.size(); ++i)
    if (kFields[i].required) return i;
  return std::nullopt;
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}

// Stores one field's value; false with the reason when its type is wrong. From a
// const value the field is copied; from one the caller gives up, moved.
template <class J>
bool take_field(Sample& s, std::size_t index, J& v, std::string& reason) {
  const FieldDef& f = kFields[index];
  if (f.kind == Kind::any) {
    if constexpr (std::is_const_v<J>)
      s.flags = v;
    else
      s.flags = std::move(v);
    return true;
  }
  if (f.kind == Kind::u64) {
    if (v.is_number_integer() && !v.is_number_unsigned() && v.template get<std::int64_t>() < 0) {
      reason = "invalid value: " + describe_json_value(v) + ", expected u64";
      return false;
    }
    if (!as_u64(v, s.ts)) {
      reason = invalid_type(v, "u64");
      return false;
    }
    return true;
  }
  if (!v.is_string()) {
    reason = invalid_type(v, "a string");
    return false;
  }
  if constexpr (std::is_const_v<J>)
    s.*f.member = v.template get_ref<const std::string&>();
  else
    s.*f.member = std::move(v.template get_ref<std::string&>());
  return true;
}

std::optional<std::size_t> field_index(std::string_view key) {
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (kFields[i].name == key) return i;
  return std::nullopt;
}

// How a command says a failure of the store's own finding: its lead ("Could not
// save to"), the folder as the user knows it, and why.
class Voice {
 public:
  Voice(const fs::path& data_dir, std::string_view lead) : data_dir_(data_dir), lead_(lead) {}
  const fs::path& data_dir() const { return data_dir_; }
  Error operator()(std::string_view why) const {
    return Error{std::string(lead_) + " " + lossy_utf8(folder_as_shown(data_dir_ / kFeedbackDir)) + ": " +
                 std::string(why) + "."};
  }

 private:
  const fs::path& data_dir_;
  std::string_view lead_;
};

constexpr std::string_view kSaveLead = "Could not save to";
constexpr std::string_view kDeleteLead = "Could not delete from";
constexpr std::string_view kReadLead = "Could not read the samples in";

// What stands at `name` instead of the store's own file, from open_regular's errno;
// none for any other error.
std::optional<std::string> not_ours(std::string_view name, int err) {
  const std::string n(name);
  if (err == ELOOP) return n + " there is a link, and Orvella does not follow links there";
  if (err == EISDIR) return n + " there is a folder, not a file";
  if (err == kNotRegularFile) return n + " there is not a regular file";
  return std::nullopt;
}

constexpr std::string_view kLinkedFolder = "it is a link, and Orvella does not follow links there";

// What the "feedback" folder is: absent (or below something that is not a
// folder), a link, or there.
enum class FolderIs { absent, link, there };
FolderIs feedback_folder(const fs::path& data_dir) {
  struct stat st {};
  if (::lstat((data_dir / kFeedbackDir).c_str(), &st) != 0) return FolderIs::absent;
  return S_ISLNK(st.st_mode) ? FolderIs::link : FolderIs::there;
}

// A command's body, with running out of memory said like any other failure: a
// journal may hold anything, and the program must outlive it.
template <class F>
Result<std::string> guarded(const Voice& voice, F body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return voice("there is not enough memory");
  }
}

// A line's content: without its line feed and a carriage return before it.
std::string_view line_content(std::string_view whole) {
  if (whole.ends_with('\n')) {
    whole.remove_suffix(1);
    if (whole.ends_with('\r')) whole.remove_suffix(1);
  }
  return whole;
}

struct Scan {
  int read_error = 0;  // errno of a failed read, else 0
};

// What a caller needs of a line's `flags`: its value, or only whether the line
// holds a valid one (what list and delete need, and cheaper by half).
enum class Flags { value, checked };

bool read_written_form(std::string_view line, Sample& out, Flags flags);

// sample_from_line for a line already known to be UTF-8.
bool sample_from_utf8_line(std::string_view line, Sample& out, Flags flags = Flags::value) {
  return read_written_form(line, out, flags) || sample_from_line_general(line, out);
}

// Hands each line of `fd`'s file to `on_line` (its bytes, line feed included, and
// its offset), in order, through one reused buffer: the journal is never held
// whole. A line longer than kMaxLineBytes is passed over, never held: no save
// writes one. `on_line` answers false to stop. A read failure ends the scan and the
// line it cut short is not handed over.
template <class OnLine>
Scan scan_lines(int fd, OnLine&& on_line) {
  Scan scan;
  std::string buf(std::min(kScanChunk, kMaxLineBytes), '\0');
  std::size_t begin = 0, searched = 0, filled = 0;  // lines not yet handed over: [begin, filled)
  std::uint64_t base = 0;                           // file offset of buf[0]
  bool eof = false;
  bool overlong = false;  // inside a line too long to hand over
  for (;;) {
    while (searched < filled) {
      const void* lf = std::memchr(buf.data() + searched, '\n', filled - searched);
      if (!lf) {
        searched = filled;
        break;
      }
      const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - buf.data()) + 1;
      if (overlong)
        overlong = false;  // its end: the next line is an ordinary one
      else if (!on_line(std::string_view(buf.data() + begin, end - begin), base + begin))
        return scan;
      begin = searched = end;
    }
    if (eof) {
      if (begin < filled && !overlong) on_line(std::string_view(buf.data() + begin, filled - begin), base + begin);
      return scan;
    }
    if (begin == 0 && filled == buf.size()) {
      if (buf.size() < kMaxLineBytes) {
        buf.resize(std::min(buf.size() * 2, kMaxLineBytes));  // one line longer than the buffer
      } else {
        overlong = true;  // longer than any line a save writes: only its end is looked for
        begin = searched = filled;
      }
    }
    if (begin > 0) {
      std::memmove(buf.data(), buf.data() + begin, filled - begin);
      base += begin;
      filled -= begin;
      searched -= begin;
      begin = 0;
    }
    const ssize_t n = read_some(fd, buf.data() + filled, buf.size() - filled);
    if (n < 0) {
      scan.read_error = errno;
      return scan;
    }
    if (n == 0) eof = true;
    filled += static_cast<std::size_t>(n > 0 ? n : 0);
  }
}

// The journal opened to read: none when there is none to read (no folder, no file,
// or one that cannot be opened, which read as no samples); an error when
// something else stands in the folder's or the journal's place.
Result<UniqueFd> open_journal(const Voice& voice, int flags) {
  const FolderIs folder = feedback_folder(voice.data_dir());
  if (folder == FolderIs::link) return voice(kLinkedFolder);
  if (folder == FolderIs::absent) return UniqueFd();
  UniqueFd fd = open_regular(voice.data_dir() / kFeedbackDir / kSamplesFile, flags);
  if (!fd) {
    if (auto why = not_ours(kSamplesFile, errno)) return voice(*why);
  }
  return fd;
}

// The samples of the journal open at `fd` in file order, each handed to
// `on_sample` with its line, which answers false to stop; up to a read failure. A
// line that is not UTF-8 (a save torn inside a character by a crash) is passed
// over like any other line that is not a sample: it must not hide the saves after
// it.
template <class OnSample>
void for_each_sample(int fd, Flags flags, OnSample&& on_sample) {
  scan_lines(fd, [&](std::string_view whole, std::uint64_t) {
    const std::string_view content = line_content(whole);
    if (!is_valid_utf8(content)) return true;
    Sample s;
    return !sample_from_utf8_line(content, s, flags) || on_sample(std::move(s), content);
  });
}

std::uint64_t now_ms() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(since).count());
}

// Four random bytes; all 0 when the system has none to give.
void random4(unsigned char (&bytes)[4]) {
  if (!random_bytes(bytes, sizeof bytes)) std::fill(std::begin(bytes), std::end(bytes), 0);
}

bool is_band(std::string_view b) { return b == "low" || b == "mixed" || b == "high"; }

// Creates "feedback" (and its parents) private, and makes the data directory
// (unless it is a link) and "feedback" 0700 (a failure of the former is ignored).
// Returns the path of "feedback"; a "feedback" that is a link is refused, so that
// nothing is written or tightened outside the data directory through it.
Result<fs::path> ensure_feedback_dir(const Voice& voice) {
  const fs::path dir = voice.data_dir() / kFeedbackDir;
  if (const int err = make_private_dirs(dir)) return os_error(err);
  chmod_no_follow(voice.data_dir(), 0700);
  if (const int err = chmod_no_follow(dir, 0700)) {
    if (err == ELOOP) return voice(kLinkedFolder);
    return os_error(err);
  }
  return dir;
}

// The exclusive lock every writer of the journal holds from before it reads (or
// appends) to after its rename, so that another copy of the program on the same
// data directory can neither lose a save nor share the temporary file. On a lock
// file of its own: the journal itself is replaced by every rewrite.
Result<void> lock_journal(const Voice& voice, const fs::path& feedback_dir, UniqueFd& lock) {
  lock = open_regular(feedback_dir / kLockFile, O_RDWR | O_CREAT, 0600);
  if (!lock) {
    const int err = errno;
    if (auto why = not_ours(kLockFile, err)) return voice(*why);
    return os_error(err);
  }
  if (const int err = lock_fd(lock.get(), LOCK_EX)) {
    lock.close();
    return os_error(err);
  }
  return {};
}

// Replaces "samples.jsonl" through ".samples.tmp": written by `write`, flushed to
// the disk, renamed, the folder flushed. The caller holds the journal lock, which
// also keeps the temporary file to one writer.
Result<void> replace_journal(const fs::path& feedback_dir, const std::function<int(int)>& write) {
  ReplaceOptions options;
  options.fixed_temp = kTempFile;
  options.mode = 0600;
  options.force_mode = true;
  return durable_replace_with(feedback_dir / kSamplesFile, write, options);
}

// Copies the file behind `from`, from its start, leaving out the byte ranges in
// `drop` (in file order): 0 or an errno.
int copy_without(int from, int to, const std::vector<std::pair<std::uint64_t, std::uint64_t>>& drop) {
  std::vector<char> buf(kScanChunk);
  std::uint64_t at = 0;
  std::size_t next = 0;
  for (;;) {
    std::uint64_t want = buf.size();
    while (next < drop.size() && drop[next].first <= at) {
      at = std::max(at, drop[next].first + drop[next].second);
      ++next;
    }
    if (next < drop.size()) want = std::min(want, drop[next].first - at);
    const ssize_t n = pread_some(from, buf.data(), static_cast<std::size_t>(want), static_cast<off_t>(at));
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (const int err = write_all(to, std::string_view(buf.data(), static_cast<std::size_t>(n)))) return err;
    at += static_cast<std::uint64_t>(n);
  }
}

// Where the last line of the journal begins: just after its last line feed, or 0.
// -1 with errno when it cannot be read.
off_t last_line_start(int fd, off_t size) {
  char buf[1 << 16];
  for (off_t end = size; end > 0;) {
    const off_t from = std::max<off_t>(0, end - static_cast<off_t>(sizeof buf));
    const ssize_t n = pread_some(fd, buf, static_cast<std::size_t>(end - from), from);
    if (n < 0) return -1;
    if (n == 0) return 0;  // shrunk under us: nothing before this point
    if (const void* lf = ::memrchr(buf, '\n', static_cast<std::size_t>(n)))
      return from + (static_cast<const char*>(lf) - buf) + 1;
    end = from;
  }
  return 0;
}

// `len` bytes at `offset`: 0, or an errno (EPIPE when the file ends first).
int read_exact_at(int fd, char* buf, std::size_t len, off_t offset) {
  while (len > 0) {
    const ssize_t n = pread_some(fd, buf, len, offset);
    if (n < 0) return errno;
    if (n == 0) return EPIPE;
    buf += n;
    len -= static_cast<std::size_t>(n);
    offset += n;
  }
  return 0;
}

// A save cut off by a crash or a kill leaves its line without the line feed, often
// inside a character. Before the next line goes in (journal lock held): a tail that
// still reads as a whole sample is ended with a line feed (put before `line`);
// anything else is cut back to the last line feed, so no torn line stays behind.
// A tail too long for any save's line is cut unread. Returns the journal's size
// once settled. When the tail cannot be read or cut, the new line just starts on a
// line of its own.
off_t settle_tail(int fd, off_t size, std::string& line) {
  if (size == 0) return size;
  char last = '\n';
  if (pread_some(fd, &last, 1, size - 1) == 1 && last == '\n') return size;  // the usual case: nothing torn
  const off_t start = last_line_start(fd, size);
  if (start == size) return size;
  bool whole = false;
  if (start >= 0) {
    std::string tail;
    if (static_cast<std::uint64_t>(size - start) < kMaxLineBytes) tail.resize(static_cast<std::size_t>(size - start));
    if (!tail.empty() && read_exact_at(fd, tail.data(), tail.size(), start) == 0) {
      Sample s;
      whole = is_valid_utf8(tail) && sample_from_utf8_line(tail, s, Flags::checked);
    }
    if (!whole) {
      int rc;
      while ((rc = ::ftruncate(fd, start)) < 0 && errno == EINTR) {
      }
      if (rc == 0) return start;
    }
  }
  line.insert(line.begin(), '\n');
  return size;
}

template <class J>
bool read_sample(J& v, Sample& out, std::string& reason) {
  Sample s;
  if (v.is_object()) {
    bool seen[kFields.size()] = {};
    for (auto it = v.begin(); it != v.end(); ++it) {
      const auto i = field_index(it.key());
      if (!i) continue;
      seen[*i] = true;
      if (!take_field(s, *i, it.value(), reason)) return false;
    }
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (kFields[i].required && !seen[i]) {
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
    if (const auto missing = first_required_from(n)) {
      reason = "invalid length " + std::to_string(*missing) + ", expected struct Sample with " +
               std::to_string(kFields.size()) + " elements";
      return false;
    }
  } else {
    reason = invalid_type(v, "struct Sample");
    return false;
  }
  out = std::move(s);
  return true;
}

// A line's own object is the first level of nesting: `flags` may use the rest.
constexpr std::size_t kFlagsDepth = JsonReadOptions{}.max_depth - 1;

// A line's `flags` as the general reader takes them inside the line: repeated
// keys keep the last, nesting as deep as the line leaves room for. Their value
// into `out`, or, with Flags::checked, only whether they read.
bool read_flags(std::string_view text, Flags need, Json& out) {
  JsonReadOptions opts;
  opts.top_level = DuplicateKeys::keep_last;
  opts.nested = DuplicateKeys::keep_last;
  opts.max_depth = kFlagsDepth;
  try {
    if (need == Flags::checked) return is_json_value(text, opts);
    JsonReadResult r = read_json_strict(text, opts);
    if (!r.ok) return false;
    out = std::move(r.value);
    return true;
  } catch (const std::bad_alloc&) {
    throw;  // the command's failure, not the line's
  } catch (const std::exception&) {
    return false;
  }
}

// The form the store itself writes every line in: compact, the eight keys in
// their order. Such a line is taken apart by that frame alone, and each field is
// read by the strict reader's own parts for its kind, so no general JSON value is
// built for the bulk of the line, the text. Anything else (white space, other keys
// or orders, an unusual number) answers false and is left to the general reader,
// which decides; what this accepts, that reader reads the same. The line must be
// UTF-8.
class WrittenForm {
 public:
  explicit WrittenForm(std::string_view line) : t_(line) {}

  bool read(Sample& out, Flags need) {
    Sample s;
    std::string_view flags;
    if (!(lit("{\"id\":") && str(s.id) && lit(",\"ts\":") && u64(s.ts) && lit(",\"source\":") && str(s.source) &&
          lit(",\"reading\":") && str(s.reading) && lit(",\"correction\":") && str(s.correction) && lit(",\"text\":") &&
          str(s.text) && lit(",\"flags\":") && value(flags) && lit(",\"scorer\":") && str(s.scorer) && lit("}") &&
          p_ == t_.size()))
      return false;
    if (flags != "null" && !read_flags(flags, need, s.flags)) return false;
    out = std::move(s);
    return true;
  }

 private:
  bool lit(std::string_view s) {
    if (t_.substr(p_, s.size()) != s) return false;
    p_ += s.size();
    return true;
  }

  // A string literal. The reader keeps a surrogate escape without its other half
  // in a form that is not UTF-8; the general reader refuses the line for it.
  bool str(std::string& out) {
    const std::size_t start = p_;
    if (!(p_ < t_.size() && t_[p_] == '"' && skip_string())) return false;
    const std::string_view literal = t_.substr(start, p_ - start);
    if (!read_json_string_wtf8(literal, out)) return false;
    return literal.find("\\u") == std::string_view::npos || is_valid_utf8(out);
  }

  // A JSON integer in 0..2^64-1: no sign, no leading zero, no fraction or exponent.
  bool u64(std::uint64_t& out) {
    const char* first = t_.data() + p_;
    const auto [end, ec] = std::from_chars(first, t_.data() + t_.size(), out);
    if (ec != std::errc() || (*first == '0' && end - first > 1)) return false;
    p_ += static_cast<std::size_t>(end - first);
    return true;
  }

  // The extent of one value, found by its brackets and strings only; the strict
  // reader checks it.
  bool value(std::string_view& out) {
    const std::size_t start = p_;
    if (p_ >= t_.size()) return false;
    if (t_[p_] == '"') {
      if (!skip_string()) return false;
    } else if (t_[p_] == '[' || t_[p_] == '{') {
      std::size_t depth = 0;
      do {
        const char c = t_[p_];
        if (c == '"') {
          if (!skip_string()) return false;
          continue;
        }
        if (c == '[' || c == '{') ++depth;
        if (c == ']' || c == '}') --depth;
        ++p_;
      } while (depth > 0 && p_ < t_.size());
      if (depth > 0) return false;
    } else {
      while (p_ < t_.size() && t_[p_] != ',' && t_[p_] != '}') ++p_;
    }
    out = t_.substr(start, p_ - start);
    return true;
  }

  // Past the string literal that starts at p_ (its quote): at the first quote
  // after it that an even run of backslashes stands before.
  bool skip_string() {
    for (std::size_t from = p_ + 1;;) {
      const void* hit = std::memchr(t_.data() + from, '"', t_.size() - from);
      if (!hit) return false;
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - t_.data());
      std::size_t backslashes = 0;
      while (t_[at - 1 - backslashes] == '\\') ++backslashes;  // stops at the opening quote at the latest
      if (backslashes % 2 == 0) {
        p_ = at + 1;
        return true;
      }
      from = at + 1;
    }
  }

  std::string_view t_;
  std::size_t p_ = 0;
};

bool read_written_form(std::string_view line, Sample& out, Flags flags) { return WrittenForm(line).read(out, flags); }

// One summary appended to `out`: the list is one long text, made in place.
void append_summary(std::string& out, const SampleSummary& s) {
  out += "{\"id\":";
  append_json_string(out, s.id);
  out += ",\"ts\":";
  out += std::to_string(s.ts);
  out += ",\"source\":";
  append_json_string(out, s.source);
  out += ",\"reading\":";
  append_json_string(out, s.reading);
  out += ",\"correction\":";
  append_json_string(out, s.correction);
  out += ",\"preview\":";
  append_json_string(out, s.preview);
  out += '}';
}

}  // namespace

Result<Sample> sample_from_json(const Json& v) {
  Sample out;
  std::string reason;
  if (!read_sample(v, out, reason)) return Error{reason};
  return out;
}

bool sample_from_line_general(std::string_view line, Sample& out) {
  JsonReadOptions opts;
  opts.top_level = DuplicateKeys::keep_last;
  opts.nested = DuplicateKeys::keep_last;
  JsonReadResult r;
  try {
    r = read_json_strict(line, opts);
  } catch (const std::bad_alloc&) {
    throw;  // the command's failure, not the line's
  } catch (const std::exception&) {
    return false;  // whatever the parser could not take is simply not a sample
  }
  if (!r.ok) return false;
  if (r.value.is_object()) {
    for (const auto& k : r.top_level_duplicates)
      if (field_index(k)) return false;  // "duplicate field"
  }
  std::string reason;
  return read_sample(r.value, out, reason);  // the parsed text is moved out, not copied
}

bool sample_from_line(std::string_view line, Sample& out) {
  if (is_valid_utf8(line) && read_written_form(line, out, Flags::value)) return true;
  return sample_from_line_general(line, out);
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

std::string make_preview(std::string_view text) {
  // Walks only as far as the preview needs: a sample's text may be long.
  std::string out;
  std::size_t count = 0;
  bool gap = false;  // white space since the last word
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8(text, pos);
    if (c.valid && is_white_space(c.cp)) {
      gap = !out.empty();
      pos += c.len;
      continue;
    }
    if (gap) {
      if (count >= 80) return out + "\u2026";
      out += ' ';
      ++count;
      gap = false;
    }
    if (count >= 80) return out + "\u2026";
    out.append(text.substr(pos, c.len));
    ++count;
    pos += c.len;
  }
  return out;
}

std::string make_sample_id(std::uint64_t ts, const unsigned char (&bytes)[4]) {
  char buf[17];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, ts, 16);
  (void)ec;
  return std::string(buf, end) + "-" + hex_lower(bytes, 4);
}

Result<std::string> feedback_save(const fs::path& data_dir, Sample sample) {
  if (!is_band(sample.correction) || !is_band(sample.reading)) return Error{"bad band"};
  const Voice voice(data_dir, kSaveLead);
  return guarded(voice, [&]() -> Result<std::string> {
    sample.ts = now_ms();
    unsigned char bytes[4];
    random4(bytes);
    sample.id = make_sample_id(sample.ts, bytes);
    std::string line = write_sample_json(sample);
    line += '\n';
    // Reading passes over longer lines: kept, it would be lost to every command.
    if (line.size() > kMaxLineBytes)
      return voice("the sample is too long to keep (more than " + std::to_string(kMaxLineBytes >> 20) + " MB)");
    auto made = ensure_feedback_dir(voice);
    if (!made) return Error{made.error()};
    const fs::path dir = *made;

    // Held until the line is in, so that a rewrite by another copy cannot read the
    // journal before this line and rename its copy over it afterwards.
    UniqueFd lock;
    if (auto locked = lock_journal(voice, dir, lock); !locked) return Error{locked.error()};
    UniqueFd fd = open_regular(dir / kSamplesFile, O_RDWR | O_APPEND | O_CREAT, 0600);
    if (!fd) {
      const int err = errno;
      if (auto why = not_ours(kSamplesFile, err)) return voice(*why);
      return os_error(err);
    }
    if (::fchmod(fd.get(), 0600) != 0) return os_error(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return os_error(errno);
    const off_t before = settle_tail(fd.get(), st.st_size, line);
    if (const int err = write_all(fd.get(), line)) {
      // Whatever part of the line got in would spoil the next save: take it back.
      while (::ftruncate(fd.get(), before) < 0 && errno == EINTR) {
      }
      return os_error(err);
    }
    if (const int err = fd.close()) return os_error(err);
    return json_quote(sample.id);
  });
}

Result<std::string> feedback_list(const fs::path& data_dir) {
  const Voice voice(data_dir, kReadLead);
  return guarded(voice, [&]() -> Result<std::string> {
    // Each summary is written as its sample is read, into one text in file order;
    // only their places are sorted.
    struct Entry {
      std::uint64_t ts;
      std::size_t at, size;
    };
    std::vector<Entry> entries;
    std::string summaries;
    auto journal = open_journal(voice, O_RDONLY);
    if (!journal) return Error{journal.error()};
    if (!*journal) return "[]";
    // Sized up front as far as a journal of tens of thousands of samples needs:
    // regrowing costs more than the reading.
    struct stat st {};
    if (::fstat(journal->get(), &st) == 0)
      summaries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(st.st_size, kMaxLineBytes)));
    for_each_sample(journal->get(), Flags::checked, [&](Sample&& s, std::string_view) {
      SampleSummary m;
      m.preview = make_preview(s.text);
      m.id = std::move(s.id);
      m.ts = s.ts;
      m.source = std::move(s.source);
      m.reading = std::move(s.reading);
      m.correction = std::move(s.correction);
      const std::size_t at = summaries.size();
      append_summary(summaries, m);
      entries.push_back({m.ts, at, summaries.size() - at});
      return true;
    });
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.ts > b.ts; });
    std::string out;
    out.reserve(summaries.size() + entries.size() + 2);
    out += '[';
    for (const Entry& e : entries) {
      if (out.size() > 1) out += ',';
      out.append(summaries, e.at, e.size);
    }
    out += ']';
    return out;
  });
}

Result<std::string> feedback_get(const fs::path& data_dir, std::string_view id) {
  const Voice voice(data_dir, kReadLead);
  return guarded(voice, [&]() -> Result<std::string> {
    auto journal = open_journal(voice, O_RDONLY);
    if (!journal) return Error{journal.error()};
    if (!*journal) return "null";
    std::optional<Sample> found;
    for_each_sample(journal->get(), Flags::checked, [&](Sample&& s, std::string_view line) {
      if (s.id != id) return true;
      // Only the one found needs its flags' value.
      if (!sample_from_utf8_line(line, s)) return true;
      found = std::move(s);
      return false;
    });
    return found ? write_sample_json(*found) : std::string("null");
  });
}

// Rewrites from the file's own lines: only the lines that read as a sample with
// this id go; every other line (another version's, a hand-edited one, one that is
// not UTF-8, one too long to read) stays byte for byte.
Result<std::string> feedback_delete(const fs::path& data_dir, std::string_view id) {
  const Voice voice(data_dir, kDeleteLead);
  return guarded(voice, [&]() -> Result<std::string> {
    const fs::path feedback = data_dir / kFeedbackDir;
    // Taken before the journal is read; nothing is created when there is no folder
    // (and so nothing to delete). A lock that cannot be had matters only once
    // something is to be removed.
    UniqueFd lock;
    Result<void> locked;
    if (feedback_folder(data_dir) == FolderIs::there) locked = lock_journal(voice, feedback, lock);
    auto journal = open_journal(voice, O_RDONLY);
    if (!journal) return Error{journal.error()};
    if (!*journal) return "false";
    std::vector<std::pair<std::uint64_t, std::uint64_t>> drop;  // offset and length of each line to remove
    const Scan scan = scan_lines(journal->get(), [&](std::string_view whole, std::uint64_t at) {
      const std::string_view content = line_content(whole);
      Sample s;
      if (is_valid_utf8(content) && sample_from_utf8_line(content, s, Flags::checked) && s.id == id)
        drop.emplace_back(at, whole.size());
      return true;
    });
    if (drop.empty()) return "false";
    if (!locked) return Error{locked.error()};
    // The bytes after a failed read were never seen; rewriting would drop them.
    if (scan.read_error != 0) return os_error(scan.read_error);
    auto made = ensure_feedback_dir(voice);
    if (!made) return Error{made.error()};
    const int from = journal->get();
    if (auto replaced = replace_journal(*made, [&](int fd) { return copy_without(from, fd, drop); }); !replaced)
      return Error{replaced.error()};
    return "true";
  });
}

Result<std::string> feedback_delete_all(const fs::path& data_dir) {
  const Voice voice(data_dir, kDeleteLead);
  return guarded(voice, [&]() -> Result<std::string> {
    auto dir = ensure_feedback_dir(voice);
    if (!dir) return Error{dir.error()};
    UniqueFd lock;
    if (auto locked = lock_journal(voice, *dir, lock); !locked) return Error{locked.error()};
    if (auto done = replace_journal(*dir, [](int) { return 0; }); !done) return Error{done.error()};
    return "null";
  });
}

}  // namespace orv::samples
