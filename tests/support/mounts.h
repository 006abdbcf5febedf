// Folders that refuse writes the way a user's disk can: read-only (a read-only
// bind mount over a folder) or full (a small tmpfs filled to the last byte). The
// mounts live in a mount namespace of this test process's own, so nothing else on
// the machine sees them, and they go when the object does (or with the process).
// CI runs as root, where permissions alone refuse nothing; a mount does.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orv::test_support {

class Mounts {
 public:
  // False, with `why`, when this process cannot have mounts of its own (no
  // privilege): the test then cannot show the fault and says so.
  bool ready(std::string& why) {
    if (entered_) return true;
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      why = std::string("no mount namespace here: ") + std::strerror(errno);
      return false;
    }
    entered_ = true;
    return true;
  }

  // `dir` (made if missing) becomes read-only, as it is.
  bool read_only(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    mounted_.push_back(dir);
    return ::mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

  // A 256 KiB tmpfs over `dir` (made if missing) with `keep` made inside it first
  // (folders the writer expects), then filled until nothing more fits.
  bool full(const std::filesystem::path& dir, const std::vector<std::string>& keep = {}) {
    std::filesystem::create_directories(dir);
    if (::mount("orv-full", dir.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) return false;
    mounted_.push_back(dir);
    for (const auto& sub : keep) std::filesystem::create_directories(dir / sub);
    std::ofstream fill(dir / ".fill", std::ios::binary);
    const std::string block(4096, 'f');
    while (fill.write(block.data(), static_cast<std::streamsize>(block.size())) && fill.flush()) {
    }
    return true;
  }

  ~Mounts() {
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }

 private:
  bool entered_ = false;
  std::vector<std::filesystem::path> mounted_;
};

}  // namespace orv::test_support
