// The computer name: machine-info's pretty name, else the host name.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "account/device_name.h"

namespace orv::account {
namespace {

namespace fs = std::filesystem;

// Each case writes `machine_info` to the file, or removes it, and makes the host-name callback
// return `host`.
struct NameCase {
  std::string name;
  std::optional<std::string> machine_info;  // nullopt: no file
  std::optional<std::string> host;          // nullopt: gethostname fails
  std::string expected;
};

TEST(DeviceName, FollowsTheRules) {
  const std::string a100(100, 'a');
  std::string e100, e80;
  // e100 is 100 two-byte characters and e80 its first 80 (160 bytes), so the 80-character cut
  // counts characters, as a100 shows for one-byte ones.
  for (int i = 0; i < 100; ++i) e100 += "\xC3\xA9";
  for (int i = 0; i < 80; ++i) e80 += "\xC3\xA9";
  // When the pretty name is missing, empty or blank after trimming, the host name is used; when
  // that is missing or blank too, the answer is "Linux".
  const NameCase cases[] = {
      {"pretty name in quotes", "PRETTY_HOSTNAME=\"Ada's Laptop\"\nICON_NAME=computer-laptop\n", "ada-laptop",
       "Ada's Laptop"},
      {"bare pretty name", "PRETTY_HOSTNAME=Workbench\n", "box", "Workbench"},
      {"single quotes", "PRETTY_HOSTNAME='Lab \"B\"'\n", "box", "Lab \"B\""},
      {"escapes", "PRETTY_HOSTNAME=\"Say \\\"hi\\\" \\\\o/\"\n", "box", "Say \"hi\" \\o/"},
      {"last assignment counts", "PRETTY_HOSTNAME=First\n# note\nPRETTY_HOSTNAME=Second\n", "box", "Second"},
      {"blanks around =", "  PRETTY_HOSTNAME = Spaced  \n", "box", "Spaced"},
      {"trimmed, Unicode blanks too", "PRETTY_HOSTNAME=\"\xE3\x80\x80 B\xC3\xBCro PC \xC2\xA0\"\n", "box",
       "B\xC3\xBCro PC"},
      {"first 80 characters", "PRETTY_HOSTNAME=" + e100 + "\n", "box", e80},
      {"other keys only", "ICON_NAME=computer\nPRETTY_HOSTNAMES=x\n", "box", "box"},
      {"empty pretty name", "PRETTY_HOSTNAME=\"\"\n", "box", "box"},
      {"blank pretty name", "PRETTY_HOSTNAME=\"   \"\n", "box", "box"},
      {"no file", std::nullopt, "box", "box"},
      {"host name with a line break", std::nullopt, "box\n", "box"},
      {"host name of 100 characters", std::nullopt, a100, a100.substr(0, 80)},
      {"invalid UTF-8 replaced", std::nullopt,
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"nothing at all", std::nullopt, std::nullopt, "Linux"},
      {"blank host name", "PRETTY_HOSTNAME=\n", "\xE3\x80\x80\t", "Linux"},
      {"empty host name", std::nullopt, "", "Linux"},
  };
  // A fresh temporary folder, holding one machine-info file that each case writes or removes
  // before asking.
  const fs::path dir = fs::path(::testing::TempDir()) / "orv-device-name";
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "machine-info";
    fs::remove(file);
    if (c.machine_info) std::ofstream(file, std::ios::binary) << *c.machine_info;
    // The lambda captures a copy, so it returns this case's host name.
    const auto host = c.host;
    EXPECT_EQ(ov_account_device_name(file, [host] { return host; }), c.expected);
  }
  // A machine-info path that cannot be read as a file falls back like a missing one.
  EXPECT_EQ(ov_account_device_name(dir, [] { return std::optional<std::string>("box"); }), "box");
  fs::remove_all(dir);
}

// Runs on the real system files, so only the rule that some name always comes back can be checked.
TEST(DeviceName, SystemNameIsNeverEmpty) { EXPECT_FALSE(ov_account_device_name().empty()); }

}  // namespace
}  // namespace orv::account
