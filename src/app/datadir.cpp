#include "app/datadir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/file_io.h"
#include "orvella_config.h"

namespace orv::app {

namespace fs = std::filesystem;

const char* const kAppIdentifier = config::app_id;

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<fs::path> home_dir(const EnvLookup& env) {
  if (auto h = env("HOME"); h && !h->empty()) return fs::path(*h);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  while (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE) {
    buf.resize(buf.size() * 2);
  }
  if (found && found->pw_dir && found->pw_dir[0] != '\0') return fs::path(found->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> user_data_dir(const EnvLookup& env) {
  // A relative XDG_DATA_HOME is invalid and must be ignored.
  if (auto x = env("XDG_DATA_HOME"); x && !x->empty() && (*x)[0] == '/') {
    return fs::path(*x) / kAppIdentifier;
  }
  if (auto h = home_dir(env)) return *h / ".local" / "share" / kAppIdentifier;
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

void make_data_dir_private(const fs::path& dir) {
  if (make_private_dirs(dir) != 0) return;
  auto tighten = [](const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || (st.st_mode & 077) == 0) return;
    ::chmod(p.c_str(), st.st_mode & 07700);
  };
  if (struct stat st{}; ::stat(dir.c_str(), &st) == 0 && (st.st_mode & 077) != 0)
    ::chmod(dir.c_str(), st.st_mode & 07700);  // the folder itself may be a link to where the user keeps it
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) tighten(it->path());
}

fs::path resolve_data_dir(const EnvLookup& env) {
  if (auto d = user_data_dir(env)) return *d;
  return private_temp_dir(env);
}

}  // namespace orv::app
