// Model files checked against their catalog SHA-256 before use. A download
// checks its file as it arrives; a file this program has not checked (put in
// place by hand, or changed since) is checked once, by the checker soon after it
// is seen or at the latest before its first load. The record "verified.json"
// beside the models keeps, per file, the identity the file had when its digest
// matched; an unknown or damaged record means that no file is verified.
// Thread contract: any thread. The record is kept under a leaf lock of its own,
// and check_file reads one file at a time (LmState::check_reads).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "lm/state.h"

namespace orv::lm {

inline constexpr const char* VERIFIED_RECORD = "verified.json";

// The why of a file whose bytes are not the catalog's.
inline constexpr const char* CHECKSUM_MISMATCH = "the model file does not match its expected checksum";

// True when the record holds `source` with this identity and the catalog's digest.
bool is_verified(const std::filesystem::path& models_dir, const ModelSource& source, const FileIdentity& file);

// Notes in the record that the file with this identity matched the catalog's
// digest. Replaces the record durably; a failure only means the file is checked
// again next time.
void record_verified(const std::filesystem::path& models_dir, const ModelSource& source, const FileIdentity& file);

// Drops the file from the record (it was removed): a later file of that name,
// even one that gets the same inode back, is checked anew.
void forget_verified(const std::filesystem::path& models_dir, const ModelSource& source);

// The verdict on the file of `source` as it is now: the one kept for it, else
// the record's, else a fresh one from reading the file whole (seconds for a
// large model: never on the main thread). The verdict is kept in state.checks.
// None when the file cannot be examined at all (it is not there), or when the
// program is ending (stop_model_work) and the read was given up.
std::optional<FileVerdict> check_file(LmState& state, const ModelSource& source);

// The text a failed scoring run gives for a file that cannot be used, after "load: ".
std::string fault_detail(const FileVerdict& verdict);

}  // namespace orv::lm
