// The bundle identifier of a process: Flatpak id, executable name, command name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "reader/bundle.h"

using namespace orv::reader;
namespace fs = std::filesystem;

// Checks how a process's bundle identifier is found: first a Flatpak id taken from its cgroup
// text, then the executable's file name, then the command name. The fallbacks are tested against a
// fake proc tree built in the temporary directory.
TEST(ReaderBundle, FlatpakIdFromCgroup) {
  // The rows show the rules. An id counts only inside an app-flatpak- scope whose suffix after the
  // id is digits, so "abc" and an empty id give empty. A trailing subpath still counts, and so
  // does a match on a later line.
  const std::pair<const char*, const char*> table[] = {
      {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-flatpak-org.mozilla.Thunderbird-12345.scope\n",
       "org.mozilla.Thunderbird"},
      {"12:pids:/user.slice\n1:name=systemd:/user.slice/app-flatpak-com.google.Chrome-99.scope\n0::/x\n",
       "com.google.Chrome"},
      {"0::/user.slice/user-1000.slice/session-2.scope\n", ""},
      {"0::/app.slice/app-gnome-org.gnome.Terminal-123.scope\n", ""},
      {"0::/app.slice/app-flatpak-com.brave.Browser-abc.scope\n", ""},
      {"0::/app.slice/app-flatpak--12.scope\n", ""},
      {"0::/app.slice/app-flatpak-com.brave.Browser-12.scope/sub\n", "com.brave.Browser"},
      {"", ""},
  };
  for (const auto& [in, want] : table) EXPECT_EQ(flatpak_id_from_cgroup(in), want) << in;
}

TEST(ReaderBundle, FallsBackToExecutableThenCommand) {
  // The directory is named after this pid so parallel runs do not share a tree, and it is cleared
  // first in case an earlier run left it behind.
  fs::path proc = fs::temp_directory_path() / ("orv-proc-" + std::to_string(getpid()));
  fs::remove_all(proc);
  auto write = [](const fs::path& p, const std::string& s) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << s;
  };
  // Flatpak id first.
  write(proc / "10" / "cgroup", "0::/app.slice/app-flatpak-org.gnome.Geary-7.scope\n");
  fs::create_directories(proc / "10");
  // Pid 10 also has an exe link, yet the expected result is the Flatpak id, so the cgroup wins
  // over the executable name.
  fs::create_symlink("/app/bin/geary", proc / "10" / "exe");
  // Executable's file name, also after the file was replaced by an upgrade.
  write(proc / "11" / "cgroup", "0::/user.slice/session-2.scope\n");
  // The expected "thunderbird" shows that the " (deleted)" suffix is dropped before the file name
  // is taken.
  fs::create_symlink("/usr/lib/thunderbird/thunderbird (deleted)", proc / "11" / "exe");
  // Command name when the executable cannot be read.
  write(proc / "12" / "comm", "vivaldi-bin\n");
  // Pid 13 is an empty directory with nothing to read, so the expected result is empty.
  fs::create_directories(proc / "13");

  EXPECT_EQ(bundle_for_pid(10, proc.string()), "org.gnome.Geary");
  EXPECT_EQ(bundle_for_pid(11, proc.string()), "thunderbird");
  EXPECT_EQ(bundle_for_pid(12, proc.string()), "vivaldi-bin");
  EXPECT_EQ(bundle_for_pid(13, proc.string()), "");
  // With no root given, the real proc tree is read, and this process's executable is the test
  // binary.
  EXPECT_EQ(bundle_for_pid(getpid()), "reader_rules_test");
  fs::remove_all(proc);
}
