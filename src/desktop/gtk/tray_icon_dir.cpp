#include "desktop/gtk/tray_icon_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/file_io.h"

namespace orv::desktop {

std::vector<std::string>& tray_icon_paths() {
  static std::vector<std::string> paths;
  return paths;
}

void remove_tray_icon_paths() {
  auto& paths = tray_icon_paths();
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) remove(it->c_str());
}

// Holds the lock of a new tray icon folder for the rest of the process. The lock file
// gets its name only once it is locked, so nobody finds it unlocked.
bool lock_tray_dir(const std::string& dir) {
  const std::string fresh = dir + "/" + kTrayDirLock + ".new";
  UniqueFd fd = open_fd(fresh, O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW, 0600);
  if (!fd) return false;
  if (lock_fd(fd.get(), LOCK_EX) != 0 || rename(fresh.c_str(), (dir + "/" + kTrayDirLock).c_str()) != 0) {
    fd.close();
    unlink(fresh.c_str());
    return false;
  }
  fd.release();  // stays open (close-on-exec) until the process ends
  return true;
}

// Removes the tray icon folders below `parent` of copies that no longer run. Folders
// without a lock (one being made this moment) are left alone.
void remove_stale_tray_dirs(const std::string& parent) {
  DIR* d = opendir(parent.c_str());
  if (!d) return;
  const std::string prefix = kTrayDirPrefix;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string dir = parent + "/" + name;
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) continue;
    const UniqueFd fd = open_fd(dir + "/" + kTrayDirLock, O_RDONLY | O_NOFOLLOW);
    if (!fd) continue;
    // Held until the folder is gone, so a copy starting meanwhile leaves it to us.
    if (lock_fd(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  }
  closedir(d);
}

std::string with_default_colour(std::string svg, const std::string& colour) {
  const std::string rule = ".ColorScheme-Text{color:";
  auto at = svg.find(rule);
  if (at == std::string::npos) return svg;
  auto from = at + rule.size();
  auto end = svg.find('}', from);
  if (end == std::string::npos) return svg;
  return svg.replace(from, end - from, colour);
}

bool write_file(const std::string& path, const std::string& bytes) {
  GError* err = nullptr;
  bool ok = g_file_set_contents(path.c_str(), bytes.data(), static_cast<gssize>(bytes.size()), &err);
  g_clear_error(&err);
  return ok;
}

}  // namespace orv::desktop
