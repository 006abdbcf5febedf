// A private folder for targets that work on files: on tmpfs when there is one (the
// fsyncs of a rewrite cost nothing there), removed when the run ends.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace orv::fuzz {

inline const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string d = std::string(base) + "/orv-fuzz-XXXXXX";
    if (!::mkdtemp(d.data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch_dir(), ec);
    });
    return std::filesystem::path(d);
  }();
  return dir;
}

}  // namespace orv::fuzz
