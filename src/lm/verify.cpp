#include "lm/verify.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

#include "core/file_io.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/os_error.h"
#include "core/sha256.h"
#include "lm/model.h"
#include "lm/model_hooks.h"

namespace orv::lm {
namespace {

#ifdef ORVELLA_TEST_BUILD
std::atomic<std::uint64_t> g_checks{0};
#endif

// One writer of the record at a time in this process (download threads and
// scoring runs); another copy of the program may still replace it in between,
// which at worst costs a file another check.
std::mutex g_record_mutex;

struct Entry {
  std::string sha256;
  FileIdentity file;
};

// The record, read strictly: any fault (a missing or extra key, a wrong type, a
// repeated name, trailing text) makes it empty.
std::map<std::string, Entry> read_record(const std::filesystem::path& models_dir) {
  const UniqueFd fd = open_regular(models_dir / VERIFIED_RECORD, O_RDONLY);  // never through a link
  if (!fd) return {};
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_size > 65536) return {};
  std::string bytes;
  if (read_all(fd.get(), bytes) != 0) return {};
  const JsonReadResult read = read_json_strict(bytes);
  if (!read.ok || !read.value.is_object()) return {};
  std::map<std::string, Entry> out;
  for (const auto& [name, v] : read.value.items()) {
    Entry e;
    if (!v.is_object() || v.size() != 5) return {};
    std::uint64_t size = 0;
    if (get_string(v, "sha256", e.sha256) != Field::ok || get_u64(v, "size", size) != Field::ok ||
        get_i64(v, "mtime_ns", e.file.mtime_ns) != Field::ok || get_u64(v, "dev", e.file.dev) != Field::ok ||
        get_u64(v, "ino", e.file.ino) != Field::ok)
      return {};
    e.file.size = size;
    e.file.regular = true;
    out.emplace(name, std::move(e));
  }
  return out;
}

std::string record_json(const std::map<std::string, Entry>& entries) {
  JsonWriter w;
  w.begin_object();
  for (const auto& [name, e] : entries) {
    w.key(name).begin_object();
    w.key("sha256").value(e.sha256);
    w.key("size").value_u64(e.file.size);
    w.key("mtime_ns").value_i64(e.file.mtime_ns);
    w.key("dev").value_u64(e.file.dev);
    w.key("ino").value_u64(e.file.ino);
    w.end_object();
  }
  w.end_object();
  return w.take();
}

}  // namespace

#ifdef ORVELLA_TEST_BUILD
std::uint64_t model_check_count() { return g_checks.load(); }
#endif

bool is_verified(const std::filesystem::path& models_dir, const ModelSource& source, const FileIdentity& file) {
  std::lock_guard lock(g_record_mutex);
  const auto entries = read_record(models_dir);
  const auto it = entries.find(source.file);
  return it != entries.end() && it->second.sha256 == source.sha256 && it->second.file == file;
}

namespace {

// A record that cannot be written only costs one more check before the next use.
void write_record(const std::filesystem::path& models_dir, const std::map<std::string, Entry>& entries) {
  ReplaceOptions options;
  options.temp_prefix = ".verified-";
  options.mode = 0600;  // as every file in the data folder
  (void)durable_replace(models_dir / VERIFIED_RECORD, record_json(entries), options);
}

}  // namespace

void record_verified(const std::filesystem::path& models_dir, const ModelSource& source, const FileIdentity& file) {
  std::lock_guard lock(g_record_mutex);
  auto entries = read_record(models_dir);
  entries[source.file] = Entry{source.sha256, file};
  write_record(models_dir, entries);
}

void forget_verified(const std::filesystem::path& models_dir, const ModelSource& source) {
  std::lock_guard lock(g_record_mutex);
  auto entries = read_record(models_dir);
  if (entries.erase(source.file) == 0) return;
  write_record(models_dir, entries);
}

namespace {

// Reads the whole file for its digest; none when the program began to end meanwhile.
std::optional<FileVerdict> read_and_check(int fd, const ModelSource& source, const FileIdentity& file) {
#ifdef ORVELLA_TEST_BUILD
  g_checks.fetch_add(1);
#endif
  std::uint64_t length = 0;
  std::string digest;
  const int err = sha256_of_fd(fd, length, digest, [] { return !model_work_stopped(); });
  if (err == ECANCELED) return std::nullopt;
  if (err != 0) return FileVerdict{file, FileFault::unreadable, os_error_text(err)};
  if (length != source.size || digest != source.sha256) return FileVerdict{file, FileFault::checksum, {}};
  return FileVerdict{file, FileFault::none, {}};
}

}  // namespace

std::optional<FileVerdict> check_file(LmState& state, const ModelSource& source) {
  // One whole read at a time: whoever waited here finds the verdict kept.
  std::lock_guard one_read(state.check_reads);
  const auto path = state.model_path(source);
  const UniqueFd fd = open_fd(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  struct stat before {};
  if (!fd || ::fstat(fd.get(), &before) != 0) {
    const int err = errno;
    // There, but it cannot be opened: unusable as it is, until it changes.
    const auto there = file_identity(path);
    if (!there) return std::nullopt;
    FileVerdict v{*there, FileFault::unreadable, os_error_text(err)};
    state.checks.keep(source.file, v);
    return v;
  }
  const FileIdentity file = file_identity_of(before);
  if (auto kept = state.checks.verdict(source.file, file)) return kept;
  if (is_verified(state.models_dir, source, file)) {
    FileVerdict v{file, FileFault::none, {}};
    state.checks.keep(source.file, v);
    return v;
  }
  auto v = read_and_check(fd.get(), source, file);
  if (!v) return std::nullopt;
  // A file changed while it was read says nothing of what it is now: it is
  // neither recorded nor kept, and its next look checks it again.
  struct stat after {};
  if (::fstat(fd.get(), &after) != 0 || file_identity_of(after) != file) return v;
  if (v->usable()) record_verified(state.models_dir, source, file);
  state.checks.keep(source.file, *v);
  return v;
}

std::string fault_detail(const FileVerdict& verdict) {
  switch (verdict.fault) {
    case FileFault::checksum:
      return CHECKSUM_MISMATCH;
    case FileFault::unreadable:
      return "the model file could not be read: " + verdict.detail;
    case FileFault::load:
    case FileFault::none:
      break;
  }
  return verdict.detail;
}

}  // namespace orv::lm
