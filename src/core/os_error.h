// Operating-system error texts as the program shows them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orv {

// "{message} (os error {errnum})" with the C locale's message, e.g.
// "No such file or directory (os error 2)". Thread-safe.
std::string os_error_text(int errnum);

// A failed system call as an Error: os_error_text's words, and the errno.
Error os_error(int errnum);

// A folder as the user knows it: below the home folder ($HOME) it reads "~/…".
std::string folder_as_shown(const std::filesystem::path& folder);

// What the user reads when a write they asked for failed in `folder`, e.g.
// "Could not save to ~/.local/share/x: the folder is read-only." Read-only
// folders, full disks, refused permission and missing folders are said in
// words; any other error gives its os_error_text. `lead` opens the sentence.
std::string save_failure_text(const std::filesystem::path& folder, int errnum,
                              std::string_view lead = "Could not save to");

}  // namespace orv
