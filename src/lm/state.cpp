/*
 * Sets up the scoring state and its file bookkeeping: the three-file model catalog, LmState's
 * enabled flags, file identities taken from stat, per-file verdicts, the background checker's
 * start-and-repeat handshake, and the settings file. A kept verdict is looked up by file name and
 * applies only while a fresh stat of the file matches the identity stored with it. Changing the
 * size, mtime, device or inode therefore sets the verdict aside without erasing it. Settings are
 * read leniently, and any failure reads as the default Settings.
 */
#include "lm/state.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "core/file_io.h"
#include "core/json.h"
#include "core/json_read.h"
#include "orvella_config.h"

namespace orv::lm {

// Each entry gives the file name, its download location under hub_base, the expected digest and
// the exact byte size that is_present compares against.
Catalog default_catalog(std::string_view hub_base) {
  const std::string base(hub_base);
  return Catalog{
      .fast = {"qwen2.5-0.5b-instruct-q8_0.gguf",
               base + "/Qwen/Qwen2.5-0.5B-Instruct-GGUF/resolve/main/qwen2.5-0.5b-instruct-q8_0.gguf",
               "ca59ca7f13d0e15a8cfa77bd17e65d24f6844b554a7b6c12e07a5f89ff76844e", 675710816ULL},
      .careful_instruct = {"qwen2.5-1.5b-instruct-q6_k.gguf",
                           base + "/Qwen/Qwen2.5-1.5B-Instruct-GGUF/resolve/main/qwen2.5-1.5b-instruct-q6_k.gguf",
                           "e16d94f3b1eb243f6f6be9eee51090ef5dfd741324394fd5b6e0e425c33df5c7", 1464178720ULL},
      .careful_base = {"Qwen2.5-1.5B.Q6_K.gguf",
                       base + "/QuantFactory/Qwen2.5-1.5B-GGUF/resolve/main/Qwen2.5-1.5B.Q6_K.gguf",
                       "8a1b5340fcbe775131ee27f681c05542c5942f7f9e8aa61b4755726459927a6e", 1272739392ULL},
  };
}

// The fast part is one file; every other part is the instruct file followed by the base file.
std::vector<const ModelSource*> Catalog::files(Part part) const {
  if (part == Part::fast) return {&fast};
  return {&careful_instruct, &careful_base};
}

// For the careful part with the default catalog: 1464178720 + 1272739392 = 2736918112 bytes.
std::uint64_t Catalog::size(Part part) const {
  std::uint64_t total = 0;
  for (const ModelSource* file : files(part)) total += file->size;
  return total;
}

LmState::LmState(std::filesystem::path dir, Settings settings)
    : LmState(std::move(dir), settings, default_catalog(orv::config::model_hub)) {}

LmState::LmState(std::filesystem::path dir, Settings settings, Catalog cat)
    : models_dir(std::move(dir)), catalog(std::move(cat)) {
  // The enabled flags are written under the status lock, as every later reader takes it.
  auto fields = status_fields.lock();
  fields->part(Part::fast).enabled = settings.model_enabled;
  fields->part(Part::careful).enabled = settings.careful_enabled;
}

std::filesystem::path LmState::model_path(const ModelSource& source) const { return models_dir / source.file; }

// The settings file sits in the parent of the models folder, so "a/models" gives
// "a/settings.json".
std::filesystem::path LmState::settings_path() const { return models_dir.parent_path() / "settings.json"; }

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return file_identity_of(st);
}

FileIdentity file_identity_of(const struct ::stat& st) {
  FileIdentity id;
  id.regular = S_ISREG(st.st_mode);
  id.size = static_cast<std::uint64_t>(st.st_size);
  // Nanoseconds since the epoch, computed in 64 bits: 2 s and 5 ns gives 2000000005.
  id.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.dev = static_cast<std::uint64_t>(st.st_dev);
  id.ino = static_cast<std::uint64_t>(st.st_ino);
  return id;
}

std::optional<FileVerdict> verdict_now(const LmState& state, const ModelSource& source) {
  const auto now = file_identity(state.model_path(source));
  if (!now) return std::nullopt;
  return state.checks.verdict(source.file, *now);
}

// Files that are missing, or that have no verdict for their current identity, do not count as
// unusable.
bool found_unusable(const LmState& state, Part part) {
  for (const ModelSource* file : state.catalog.files(part)) {
    const auto v = verdict_now(state, *file);
    if (v && !v->usable()) return true;
  }
  return false;
}

std::optional<FileVerdict> FileChecks::verdict(const std::string& file, const FileIdentity& now) const {
  std::lock_guard lock(mutex_);
  const auto kept = verdicts_.find(file);
  // A verdict for an older identity is ignored here but stays stored until keep overwrites it or
  // forget removes it.
  if (kept == verdicts_.end() || kept->second.file != now) return std::nullopt;
  return kept->second;
}

void FileChecks::keep(const std::string& file, FileVerdict verdict) {
  std::lock_guard lock(mutex_);
  verdicts_[file] = std::move(verdict);
  // Counts every keep, including overwrites. forget never lowers it, so the count only grows.
  ++kept_;
}

void FileChecks::forget(const std::string& file) {
  std::lock_guard lock(mutex_);
  verdicts_.erase(file);
}

std::uint64_t FileChecks::kept_count() const {
  std::lock_guard lock(mutex_);
  return kept_;
}

void FileChecks::want() {
  std::function<void()> start;
  {
    std::lock_guard lock(mutex_);
    // Before attach, a request is neither started nor remembered; attach makes the first request
    // itself.
    if (!start_checker_) return;
    wanted_ = true;
    if (running_) return;  // the running checker sees it before it ends
    running_ = true;
    start = start_checker_;
  }
  // Called after the lock is released, so the start function may take mutex_, for example through
  // next_pass.
  start();
}

void FileChecks::attach(std::function<void()> start_checker) {
  {
    std::lock_guard lock(mutex_);
    start_checker_ = std::move(start_checker);
  }
  want();
}

// The checker loops while this returns true. Clearing running_ in the same locked step as the
// final check means a want() that comes after it starts a new checker instead of being lost.
bool FileChecks::next_pass() {
  std::lock_guard lock(mutex_);
  if (!wanted_) {
    running_ = false;
    return false;
  }
  wanted_ = false;
  return true;
}

bool is_present(const std::filesystem::path& models_dir, const ModelSource& source) {
  // stat follows symbolic links; any failure to examine counts as absent.
  struct stat st {};
  const auto path = models_dir / source.file;
  if (::stat(path.c_str(), &st) != 0) return false;
  // Only the byte size is compared: a file of the right size with the wrong content counts as
  // present until it is checked.
  return static_cast<std::uint64_t>(st.st_size) == source.size;
}

bool is_present(const LmState& state, const ModelSource& source) { return is_present(state.models_dir, source); }

bool part_present(const LmState& state, Part part) {
  for (const ModelSource* file : state.catalog.files(part))
    if (!is_present(state, *file)) return false;
  return true;
}

std::string settings_json(bool model_enabled, bool careful_enabled) {
  JsonWriter w;
  // An object with the two keys in this order, which parse_settings reads back.
  w.begin_object().key("model_enabled").value(model_enabled).key("careful_enabled").value(careful_enabled).end_object();
  return w.take();
}

namespace {

// Accepts an object with either key optional, or an array of at most two values [model, careful].
// Anything not given keeps the Settings defaults.
std::optional<Settings> parse_settings(std::string_view text) {
  // Unknown keys may repeat and hold any well-formed JSON; only our two keys must be unique.
  const JsonReadResult read = read_json_strict(text, lenient_outside_read_keys());
  if (!read.ok) return std::nullopt;

  Settings settings;
  const Json& v = read.value;
  if (v.is_object()) {
    // A repeated model_enabled or careful_enabled rejects the whole file, since it is unclear
    // which value is meant.
    for (const auto& dup : read.top_level_duplicates)
      if (dup == "model_enabled" || dup == "careful_enabled") return std::nullopt;
    // A value that as_bool refuses rejects the whole file rather than only that key.
    if (const Json* m = find_key(v, "model_enabled"); m && !as_bool(*m, settings.model_enabled)) return std::nullopt;
    if (const Json* c = find_key(v, "careful_enabled"); c && !as_bool(*c, settings.careful_enabled))
      return std::nullopt;
    return settings;
  }
  if (v.is_array()) {
    // For example, [true] sets only the fast flag, while a three-element array is rejected.
    if (v.size() > 2) return std::nullopt;
    if (v.size() > 0 && !as_bool(v[0], settings.model_enabled)) return std::nullopt;
    if (v.size() > 1 && !as_bool(v[1], settings.careful_enabled)) return std::nullopt;
    return settings;
  }
  // Any other top-level value, such as a bare boolean or a string, is rejected.
  return std::nullopt;
}

}  // namespace

Settings read_settings(const std::filesystem::path& path) {
  // Plain POSIX reads: a directory or an I/O error must read as "off", never throw.
  // Only a regular file of the folder counts: never a link (the writer replaces one
  // anyway), never a named pipe, which would wait for a writer forever.
  const UniqueFd fd = open_regular(path, O_RDONLY);
  if (!fd) return {};
  std::string bytes;
  if (read_all(fd.get(), bytes) != 0) return {};
  // A file that parses but is rejected reads the same as a missing one: the default Settings.
  return parse_settings(bytes).value_or(Settings{});
}

}  // namespace orv::lm
