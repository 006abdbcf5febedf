/*
 * Resolves per-user folders through an injected environment lookup, so tests can set the variables
 * themselves; xdg_data_home builds on home_dir, which falls back to the password database.
 */
#include "desktop/data_home.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace orv::desktop {

namespace fs = std::filesystem;

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<fs::path> home_dir(const EnvLookup& env) {
  if (auto h = env("HOME"); h && !h->empty() && (*h)[0] == '/') return fs::path(*h);
  const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it sets no limit; 16384 bytes is then the starting size.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  // On ERANGE the buffer doubles and the lookup repeats until the buffer reaches 1 MiB; any other
  // failure, or no entry for this user, leaves found null.
  while (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (found && found->pw_dir && found->pw_dir[0] == '/') return fs::path(found->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> xdg_data_home(const EnvLookup& env) {
  if (auto x = env("XDG_DATA_HOME"); x && !x->empty() && (*x)[0] == '/') return fs::path(*x);
  if (auto h = home_dir(env)) return *h / ".local" / "share";
  return std::nullopt;
}

}  // namespace orv::desktop
