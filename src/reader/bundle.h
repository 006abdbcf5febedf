// The bundle identifier of a process on Linux: its Flatpak id, else the file name of
// its executable, else its command name. No state: any thread (the monitor's and the
// reader helper's).
#pragma once

#include <string>
#include <string_view>

namespace orv::reader {

// The Flatpak application id in the contents of /proc/PID/cgroup (a systemd scope
// named "app-flatpak-<id>-<n>.scope"), or empty.
std::string flatpak_id_from_cgroup(std::string_view cgroup);

// `proc` is the proc file system's mount point ("/proc" but in tests).
std::string bundle_for_pid(int pid, const std::string& proc = "/proc");

// True when both processes run the same executable file (the same file on the
// same device, whatever its name or path), as far as `proc` shows.
bool same_executable(int pid_a, int pid_b, const std::string& proc = "/proc");

}  // namespace orv::reader
