#include "reader/bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace orv::reader {

std::string flatpak_id_from_cgroup(std::string_view cgroup) {
  constexpr std::string_view kPrefix = "app-flatpak-";
  constexpr std::string_view kSuffix = ".scope";
  std::size_t line_start = 0;
  while (line_start < cgroup.size()) {
    std::size_t nl = cgroup.find('\n', line_start);
    std::string_view line =
        cgroup.substr(line_start, nl == std::string_view::npos ? std::string_view::npos : nl - line_start);
    line_start = nl == std::string_view::npos ? cgroup.size() : nl + 1;
    // Path components from the last one backwards: the scope is the innermost.
    while (!line.empty()) {
      std::size_t slash = line.rfind('/');
      std::string_view comp = slash == std::string_view::npos ? line : line.substr(slash + 1);
      line = slash == std::string_view::npos ? std::string_view{} : line.substr(0, slash);
      if (!comp.starts_with(kPrefix) || !comp.ends_with(kSuffix)) continue;
      std::string_view body = comp.substr(kPrefix.size(), comp.size() - kPrefix.size() - kSuffix.size());
      // "<id>-<instance number>"
      std::size_t dash = body.rfind('-');
      if (dash == std::string_view::npos || dash == 0 || dash + 1 == body.size()) continue;
      std::string_view num = body.substr(dash + 1);
      if (num.find_first_not_of("0123456789") != std::string_view::npos) continue;
      return std::string(body.substr(0, dash));
    }
  }
  return {};
}

namespace {

bool read_file(const std::string& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return !f.bad();
}

}  // namespace

std::string bundle_for_pid(int pid, const std::string& proc) {
  const std::string dir = proc + "/" + std::to_string(pid);
  std::string content;
  if (read_file(dir + "/cgroup", content)) {
    if (auto id = flatpak_id_from_cgroup(content); !id.empty()) return id;
  }
  char buf[4096];
  ssize_t n = readlink((dir + "/exe").c_str(), buf, sizeof buf);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buf) {
    std::string_view exe(buf, static_cast<std::size_t>(n));
    // A program replaced by an upgrade while running still counts as itself.
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe.ends_with(kDeleted)) exe.remove_suffix(kDeleted.size());
    std::size_t slash = exe.rfind('/');
    std::string_view name = slash == std::string_view::npos ? exe : exe.substr(slash + 1);
    if (!name.empty()) return std::string(name);
  }
  if (read_file(dir + "/comm", content)) {
    if (!content.empty() && content.back() == '\n') content.pop_back();
    return content;
  }
  return {};
}

bool same_executable(int pid_a, int pid_b, const std::string& proc) {
  struct stat a {
  }, b{};
  if (::stat((proc + "/" + std::to_string(pid_a) + "/exe").c_str(), &a) != 0) return false;
  if (::stat((proc + "/" + std::to_string(pid_b) + "/exe").c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace orv::reader
