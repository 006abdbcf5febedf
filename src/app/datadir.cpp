#include "app/datadir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/file_io.h"
#include "orvella_config.h"

namespace orv::app {

namespace fs = std::filesystem;

const char* const kAppIdentifier = config::app_id;

std::optional<fs::path> user_data_dir(const EnvLookup& env) {
  if (auto home = desktop::xdg_data_home(env)) return *home / kAppIdentifier;
  return std::nullopt;
}

namespace {

// A directory only we can enter: not a link, ours, no access for anyone else.
bool is_private_dir(const fs::path& p) {
  struct stat st {};
  if (lstat(p.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

fs::path private_temp_dir(const EnvLookup& env) {
  fs::path tmp = "/tmp";
  if (auto t = env("TMPDIR"); t && !t->empty() && (*t)[0] == '/') tmp = *t;
  const std::string name = std::string(kAppIdentifier) + "-" + std::to_string(geteuid());
  const fs::path fixed = tmp / name;
  // A stable name keeps the extension token across starts.
  if (mkdir(fixed.c_str(), 0700) == 0 || errno == EEXIST) {
    if (is_private_dir(fixed)) return fixed;
  }
  std::string pattern = (tmp / (name + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) != nullptr) return fs::path(pattern);
  return fs::path("/dev/null") / name;
}

namespace {

// Deep enough for anything the program or WebKit keeps; a deeper tree is left as
// it is below that depth rather than holding a descriptor per level without end.
constexpr int kTightenDepth = 32;

// Takes all access for group and others from what `fd` has open, when it has any.
void tighten_opened(int fd, const struct stat& st) {
  if ((st.st_mode & 077) == 0) return;
  if (::fchmod(fd, st.st_mode & 07700) == 0 || errno != EBADF) return;
  // An O_PATH descriptor takes no fchmod; its /proc name reaches the very file opened.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  ::chmod(self.c_str(), st.st_mode & 07700);
}

// Tightens everything below the open folder `dir`. Each name is opened without
// following a link, and the mode of what was opened is changed, so nothing that is
// renamed or linked into the folder meanwhile leads a change outside it. A file
// with other names (a hard link) is a file elsewhere too and is left as it is.
void tighten_below(int dir, int depth) {
  const int listing = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (listing < 0) return;
  DIR* d = ::fdopendir(listing);
  if (!d) {
    ::close(listing);
    return;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    const UniqueFd entry(::openat(dir, e->d_name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!entry || ::fstat(entry.get(), &st) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
      tighten_opened(entry.get(), st);
    } else if (S_ISDIR(st.st_mode) && depth < kTightenDepth) {
      const UniqueFd sub(::openat(dir, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      struct stat sub_st {};
      if (!sub || ::fstat(sub.get(), &sub_st) != 0 || sub_st.st_dev != st.st_dev || sub_st.st_ino != st.st_ino)
        continue;
      tighten_opened(sub.get(), sub_st);
      tighten_below(sub.get(), depth + 1);
    }
  }
  ::closedir(d);
}

}  // namespace

void make_data_dir_private(const fs::path& dir) {
  if (make_private_dirs(dir) != 0) return;
  // The folder itself may be a link to where the user keeps it: followed here only.
  const UniqueFd top = open_fd(dir, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  struct stat st {};
  if (!top || ::fstat(top.get(), &st) != 0) return;
  tighten_opened(top.get(), st);
  tighten_below(top.get(), 0);
}

fs::path resolve_data_dir(const EnvLookup& env) {
  if (auto d = user_data_dir(env)) return *d;
  return private_temp_dir(env);
}

}  // namespace orv::app
