// Model files checked against their catalog SHA-256 before use. A download
// checks its file as it arrives; a file this program has not checked (put in
// place by hand, or changed since) is checked once before its first load. The
// record "verified.json" beside the models keeps, per file, the identity the
// file had when its digest matched; an unknown or damaged record means that no
// file is verified.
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

// SHA-256 of the whole file behind `fd`, read from offset 0 in 1 MiB chunks:
// 0 or the errno of a failed read. `length` is the number of bytes read.
int sha256_of_fd(int fd, std::uint64_t& length, std::string& digest_hex);

// True when the record holds `source` with this identity and the catalog's digest.
bool is_verified(const std::filesystem::path& models_dir, const ModelSource& source, const FileIdentity& file);

// Notes in the record that the file with this identity matched the catalog's
// digest. Replaces the record durably; a failure only means the file is checked
// again next time.
void record_verified(const std::filesystem::path& models_dir, const ModelSource& source, const FileIdentity& file);

// Drops the file from the record (it was removed): a later file of that name,
// even one that gets the same inode back, is checked anew.
void forget_verified(const std::filesystem::path& models_dir, const ModelSource& source);

// What the check before a load found.
struct CheckBeforeUse {
  std::optional<FileIdentity> file;  // the identity the file had when checked; none when it cannot be opened
  std::optional<std::string> why;    // set when the file cannot be used
};

// Checks the file of `source` unless the record already vouches for it as it is
// now. Reads the whole file when it does: seconds for a large model, so never on
// the main thread. A file that cannot be opened is left to the load to report.
CheckBeforeUse check_before_use(const std::filesystem::path& models_dir, const ModelSource& source);

}  // namespace orv::lm
