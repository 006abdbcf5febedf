// Where per-user data lives: the one rule that the program's data folder and the
// web view's storage both follow, so the two never part ways.
// Thread contract: pure but for reading the environment and the password database;
// any thread, as long as nothing changes the environment meanwhile.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orv::desktop {

// Reads one environment variable; tests pass their own.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
std::optional<std::string> process_env(const char* name);

// The home directory: $HOME when it is an absolute path, else the password
// database's entry for this user when that is one. A relative HOME names no place
// of its own (it would move with the working directory), so it counts as unset.
std::optional<std::filesystem::path> home_dir(const EnvLookup& env);

// The XDG data home: $XDG_DATA_HOME when it is an absolute path (a relative one is
// invalid and ignored), else the home's ".local/share". Nothing without a home.
std::optional<std::filesystem::path> xdg_data_home(const EnvLookup& env);

}  // namespace orv::desktop
