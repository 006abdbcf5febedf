// The browser extension's pairing token file, "extension-token.txt".
// Thread contract: nothing here keeps state; any thread, one caller per folder at
// a time (the program settles its token once, in the setup step on the main thread).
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
// A token file larger than this is no token of ours and is replaced unread.
inline constexpr std::size_t kMaxTokenFileBytes = 4096;

// Fills a buffer with random bytes.
using RandomSource = std::function<Result<void>(void* buf, std::size_t len)>;

// Replaces the token file with `token` (mode 0600, no line end), creating the
// folder (0700) when needed.
Result<void> write_extension_token(const std::filesystem::path& dir, std::string_view token);

struct ExtensionToken {
  std::string token;
  // Why a new token could not be kept in the file (the system's text): the
  // pairing then lasts only until the program ends.
  std::optional<std::string> unsaved;
};

// The token kept in `dir`'s token file when it is a regular file of at most
// kMaxTokenFileBytes, not a link and with no other name, whose content, trimmed of
// white space, is valid UTF-8 of at least 32 bytes (the file is then left as it
// is, but made private). Anything else (no file, a link, a pipe, a device, a
// folder, a short or foreign content) gets a new one: 32 lowercase hex digits from
// 16 random bytes, written in its place (a link is replaced, its target left
// alone); a failure to write is told in `unsaved` and the token serves this run.
// The read never waits. Fails only when no random bytes can be had.
Result<ExtensionToken> load_or_create_extension_token(const std::filesystem::path& dir, const RandomSource& random);

}  // namespace orv::app
