// The scoring engine's shared state: the model catalog, the status fields,
// the loaded models, the result cache, and the "settings.json" file.
//
// Lock order (the only nestings allowed):
//   status_fields -> fast_model        (disabling the fast model after a settings write)
//   last_score    -> fast_model        (inside a scoring run)
//   last_score    -> careful_models    (inside a scoring run)
// Nothing takes status_fields or last_score while holding another lock, and
// fast_model and careful_models are never held together.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lm/model.h"

struct stat;

namespace orv::lm {

// One downloadable model file.
struct ModelSource {
  std::string file;        // file name inside models_dir
  std::string url;         // hub base address + path
  std::string sha256;      // 64 lowercase hex characters
  std::uint64_t size = 0;  // exact length in bytes
};

// The three model files: the fast model and the careful pair.
struct Catalog {
  ModelSource fast;
  ModelSource careful_instruct;
  ModelSource careful_base;
};

// The fixed catalog, its URLs below hub_base (no trailing slash expected).
Catalog default_catalog(std::string_view hub_base);

// The user's two model choices as stored in "settings.json".
struct Settings {
  bool model_enabled = false;
  bool careful_enabled = false;
  bool operator==(const Settings&) const = default;
};

// What tells one file's content from another without reading it: a file put
// in place by hand, or changed since it was looked at, differs in one of these.
struct FileIdentity {
  bool regular = false;  // a regular file (stat follows symbolic links)
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  bool operator==(const FileIdentity&) const = default;
};

// stat(2) of the path; none when it cannot be examined.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);
// The identity in a stat(2) or fstat(2) result.
FileIdentity file_identity_of(const struct ::stat& st);

// A model file that could not be used (it did not load, or did not match its
// catalog digest), as the file was then. The failure holds only while the file
// still has that identity: a new download or a changed file is tried afresh.
struct UnusableFile {
  FileIdentity file;
  std::string why;  // the load error's text, without "load: "
};

// Only ever read or written under LmState::status_fields.
struct LmStatusFields {
  std::optional<std::string> fast_error;
  std::optional<std::string> careful_error;
  std::array<std::uint64_t, 2> downloaded{0, 0};  // [0] fast, [1] careful pair (both files)
  bool model_enabled = false;
  bool careful_enabled = false;
  bool fast_downloading = false;
  bool careful_downloading = false;
  // Model files that failed before their use, by catalog file name.
  std::map<std::string, UnusableFile> unusable;
};

// The loaded careful pair; always both or neither.
struct CarefulPair {
  ModelHandle base;
  ModelHandle instruct;
};

// The one-entry result cache.
struct ScoreCache {
  std::uint64_t key = 0;  // text_cache_key of the measured text
  bool careful = false;   // careful decision of the run that produced it
  ScoreResult result;     // complete copy, ms included
};

// A value behind its own mutex: lock() gives access for the guard's lifetime.
template <class T>
class Locked {
 public:
  class Guard {
   public:
    explicit Guard(Locked& owner) : lock_(owner.mutex_), value_(&owner.value_) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  [[nodiscard]] Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  T value_{};
};

// Shared by std::shared_ptr<LmState> among the app, every command and every
// download thread; lives as long as the program.
struct LmState {
  // models_dir is the data directory joined with "models"; it is not created here.
  LmState(std::filesystem::path models_dir, Settings settings);
  // Tests use their own catalog (small generated models, loopback URLs).
  LmState(std::filesystem::path models_dir, Settings settings, Catalog catalog);

  LmState(const LmState&) = delete;
  LmState& operator=(const LmState&) = delete;

  const std::filesystem::path models_dir;
  const Catalog catalog;

  // One cancel flag for both downloads; no ordering with other state needed.
  std::atomic<bool> cancel_requested{false};
  // Advanced by every cancel, so a download that starts (and clears the flag)
  // cannot swallow a cancel meant for the other one still running.
  std::atomic<std::uint64_t> cancel_generation{0};

  Locked<LmStatusFields> status_fields;  // the status lock
  Locked<ModelHandle> fast_model;        // empty handle: not loaded
  Locked<std::optional<CarefulPair>> careful_models;
  Locked<std::optional<ScoreCache>> last_score;  // the cache lock
  // Advanced whenever a scoring run marks a model file unusable, so that the
  // caller knows to announce the new status.
  std::atomic<std::uint64_t> unusable_marks{0};

  // Full path of a catalog file inside models_dir.
  std::filesystem::path model_path(const ModelSource& source) const;
  // "settings.json" in the data directory (the parent of models_dir).
  std::filesystem::path settings_path() const;
};

// True when models_dir/file can be examined (symbolic links followed) and its
// length is exactly source.size. No digest is computed.
bool is_present(const std::filesystem::path& models_dir, const ModelSource& source);
bool is_present(const LmState& state, const ModelSource& source);

// Why the file, as it is now, cannot be used: the kept failure when the file
// still has the identity it failed with; none otherwise. Call under the status lock.
std::optional<std::string> unusable_now(const LmState& state, const LmStatusFields& fields, const ModelSource& source);

// Both careful files present; the base file is examined first and the
// instruct file only when the base is present.
bool careful_present(const LmState& state);

// The whole content of "settings.json", e.g. {"model_enabled":true,"careful_enabled":false}.
std::string settings_json(bool model_enabled, bool careful_enabled);

// Forgiving reader used at start: any problem reads as both flags false.
Settings read_settings(const std::filesystem::path& path);

}  // namespace orv::lm
