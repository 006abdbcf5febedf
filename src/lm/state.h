// The scoring engine's shared state: the model catalog, the status fields,
// the loaded models, the result cache, and the "settings.json" file.
//
// Lock order (the only nestings allowed):
//   last_score    -> fast_model        (inside a scoring run)
//   last_score    -> careful_models    (inside a scoring run)
//   last_score    -> check_reads       (a scoring run checking a file before its load)
// Nothing takes status_fields or last_score while holding another lock, and
// fast_model and careful_models are never held together. The verdicts
// (FileChecks) and the record of verified files are leaf locks: taken under any
// of these, they take nothing themselves.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lm/model.h"

struct stat;

namespace orv::lm {

// The two parts of the local model, each downloaded, switched on and removed as
// one: the fast model (one file) and the careful pair (two files).
enum class Part { fast, careful };
inline constexpr std::array<Part, 2> PARTS{Part::fast, Part::careful};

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

  // A part's files in download order (the careful pair: instruct, then base).
  std::vector<const ModelSource*> files(Part part) const;
  // The sum of their sizes.
  std::uint64_t size(Part part) const;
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

// Why a model file cannot be used.
enum class FileFault {
  none,        // it matched its catalog digest (and loaded, if it was loaded)
  checksum,    // its bytes are not the catalog's
  unreadable,  // reading it failed
  load,        // llama.cpp could not load it
};

// What checking (or loading) a model file found, for the file as it then was.
// It holds only while the file keeps that identity: a new download or a changed
// file is checked afresh.
struct FileVerdict {
  FileIdentity file;
  FileFault fault = FileFault::none;
  std::string detail;  // the read or load error's text
  bool usable() const { return fault == FileFault::none; }
  bool operator==(const FileVerdict&) const = default;
};

// The verdicts on the model files, and the checker that gives them to files
// nobody has checked yet. A leaf lock: nothing else is taken while it is held,
// so any lock holder may use it.
class FileChecks {
 public:
  // The verdict on `file` when it was given to the file as it is now (`now`).
  std::optional<FileVerdict> verdict(const std::string& file, const FileIdentity& now) const;
  // Keeps a verdict, replacing the file's last one; advances kept_count().
  void keep(const std::string& file, FileVerdict verdict);
  // The file is gone: no verdict speaks for a later file of that name.
  void forget(const std::string& file);
  // Advanced by every keep(): a caller that compares it before and after some
  // work learns that the status may have changed.
  std::uint64_t kept_count() const;

  // Asks the checker for a pass over the model files. The first want() while
  // none runs starts one through the starter that attach() gave; without one
  // (tests of other things) nothing starts.
  void want();
  // Gives the checker's starter and asks for a first pass.
  void attach(std::function<void()> start_checker);
  // Called by the checker before each pass: true when a pass was wanted since
  // the last; false ends the checker (the next want() starts a new one).
  bool next_pass();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, FileVerdict> verdicts_;
  std::uint64_t kept_ = 0;
  std::function<void()> start_checker_;
  bool wanted_ = false;
  bool running_ = false;
};

// What the status fields hold for one part.
struct PartFields {
  std::optional<std::string> error;  // the failure of its last download
  std::uint64_t downloaded = 0;      // bytes of progress, over all of its files
  bool enabled = false;              // the user's choice; mirrors "settings.json"
  bool downloading = false;          // its download task is running
};

// Only ever read or written under LmState::status_fields.
struct LmStatusFields {
  std::array<PartFields, 2> parts;
  PartFields& part(Part p) { return parts[static_cast<std::size_t>(p)]; }
  const PartFields& part(Part p) const { return parts[static_cast<std::size_t>(p)]; }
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
  // Verdicts on the model files (a leaf lock, see FileChecks).
  FileChecks checks;
  // Held while a model file is read whole for its check: a file is read once even
  // when the checker and a scoring run want it at the same time. Nothing but the
  // leaf locks is taken while it is held, and never the status lock.
  std::mutex check_reads;

  // Full path of a catalog file inside models_dir.
  std::filesystem::path model_path(const ModelSource& source) const;
  // "settings.json" in the data directory (the parent of models_dir).
  std::filesystem::path settings_path() const;
};

// True when models_dir/file can be examined (symbolic links followed) and its
// length is exactly source.size. No digest is computed.
bool is_present(const std::filesystem::path& models_dir, const ModelSource& source);
bool is_present(const LmState& state, const ModelSource& source);

// The verdict on the file as it is now (none: absent, or nobody checked it as it is).
std::optional<FileVerdict> verdict_now(const LmState& state, const ModelSource& source);

// A file of the part was found unusable as it is now.
bool found_unusable(const LmState& state, Part part);

// Every file of the part present.
bool part_present(const LmState& state, Part part);

// The whole content of "settings.json", e.g. {"model_enabled":true,"careful_enabled":false}.
std::string settings_json(bool model_enabled, bool careful_enabled);

// Forgiving reader used at start: any problem reads as both flags false.
Settings read_settings(const std::filesystem::path& path);

}  // namespace orv::lm
