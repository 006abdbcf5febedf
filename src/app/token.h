// The browser extension's pairing token file, "extension-token.txt".
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orv::app {

inline constexpr const char* kTokenFileName = "extension-token.txt";
inline constexpr std::size_t kMinTokenBytes = 32;

// Fills a buffer with random bytes.
using RandomSource = std::function<Result<void>(void* buf, std::size_t len)>;

// The token kept in `dir`'s token file when, trimmed of white space, it is valid
// UTF-8 of at least 32 bytes (the file is then left as it is). Otherwise a new one:
// 32 lowercase hex digits from 16 random bytes, written to the file (mode 0600,
// no line end); a failure to write is ignored and the token serves this run.
// Fails only when no random bytes can be had.
// Replaces the token file with `token` (mode 0600, no line end), creating the
// folder when needed.
Result<void> write_extension_token(const std::filesystem::path& dir, std::string_view token);

Result<std::string> load_or_create_extension_token(const std::filesystem::path& dir, const RandomSource& random);

}  // namespace orv::app
