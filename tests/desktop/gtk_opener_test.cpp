// Opening an address where GIO knows no default application for it (no browser
// registered, as on bare window-manager sessions): the desktop's opener is asked
// instead. GIO reads its application directories once, so this runs in its own
// process (each test does) with the directories pointed at empty folders first.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop/gtk/gtk_backend.h"

namespace orv::desktop {
namespace {

namespace fs = std::filesystem;

TEST(GtkOpener, WithoutADefaultBrowserTheAddressGoesToXdgOpen) {
  std::string pattern = (fs::temp_directory_path() / "orv-opener-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  for (const char* d : {"data", "config", "bin", "empty-bin"}) fs::create_directories(root / d);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (root / "config").c_str(), 1);
  const fs::path record = root / "opened";
  {
    std::ofstream f(root / "bin" / "xdg-open");
    f << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record.string() << ".part'\n/bin/mv '" << record.string()
      << ".part' '" << record.string() << "'\n";
  }
  fs::permissions(root / "bin" / "xdg-open", fs::perms(0755));

  auto backend = make_gtk_backend();
  ASSERT_TRUE(backend.ok()) << backend.error();
  const std::string url = "https://example.com/app/authorize?app=orvella&state=a%20b&x=1;y=2";

  // No opener on the search path either: GIO's own error comes back.
  ::setenv("PATH", (root / "empty-bin").c_str(), 1);
  EXPECT_FALSE((*backend)->open_url(url).ok());

  ::setenv("PATH", (root / "bin").c_str(), 1);
  auto r = (*backend)->open_url(url);
  EXPECT_TRUE(r.ok()) << r.error();
  for (int i = 0; i < 600 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::ifstream in(record);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, url + "\n");  // one argument, untouched

  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace orv::desktop
