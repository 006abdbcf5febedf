// The private folders the tray icon files lie in: made per run, locked while the
// copy that made them runs, removed at exit or by a later copy. Main thread.
#pragma once

#include <string>
#include <vector>

namespace orv::desktop {

// Tray icon files and their directories, in the order they were made; removed at exit
// (the program ends with exit(), never unwinding).
std::vector<std::string>& tray_icon_paths();
void remove_tray_icon_paths();

// A copy keeps an flock on "lock" in its tray icon folder for as long as it runs
// (a process id could be another program's by now); a folder whose lock can be taken
// belongs to a copy that is gone.
inline constexpr const char* kTrayDirPrefix = "orvella-";
inline constexpr const char* kTrayDirLock = "lock";

// Holds the lock of a new tray icon folder for the rest of the process.
bool lock_tray_dir(const std::string& dir);

// Removes the tray icon folders below `parent` of copies that no longer run.
void remove_stale_tray_dirs(const std::string& parent);

// The icon's default colour (its ".ColorScheme-Text" rule) set to `colour`.
std::string with_default_colour(std::string svg, const std::string& colour);

bool write_file(const std::string& path, const std::string& bytes);

}  // namespace orv::desktop
