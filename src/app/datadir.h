// Where the program keeps its files.
// Thread contract: nothing here keeps state; any thread (the program resolves and
// tightens its folder once, in the setup step on the main thread).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "desktop/data_home.h"

namespace orv::app {

// The application's identifier, the one CMake passes (ORVELLA_APP_ID).
extern const char* const kAppIdentifier;

// Reads one environment variable; tests pass their own.
using desktop::EnvLookup;
using desktop::process_env;

// The per-user data directory: the XDG data home joined with the identifier, by
// the same rule the web view's storage follows (desktop/data_home.h). Nothing when
// no home is known.
std::optional<std::filesystem::path> user_data_dir(const EnvLookup& env);

// Fallback when there is no home: a directory of our own below the temporary
// directory ($TMPDIR, else /tmp), mode 0700, owned by us, not a symbolic link.
// A name already taken by something we cannot trust gives a fresh random one;
// the shared temporary directory itself is never used. When nothing can be
// made, a path below /dev/null, where every file operation fails harmlessly.
std::filesystem::path private_temp_dir(const EnvLookup& env);

// Makes the data directory private to the user: created (with any missing
// parents) with mode 0700 when absent; when present, it and every folder and file
// below it lose all access for group and others. Only the directory itself may be
// a link (to where the user keeps it); below it no link is followed, so a linked
// folder or file keeps its mode, and so does a file with more than one name. Run
// at every start, so a folder made by an older version or by hand is tightened.
// Failures are ignored: the files' own writers report what matters.
void make_data_dir_private(const std::filesystem::path& dir);

// user_data_dir, else private_temp_dir. Never fails.
std::filesystem::path resolve_data_dir(const EnvLookup& env);

}  // namespace orv::app
