// Opening an address where GIO knows no default application for it (no browser
// registered, as on bare window-manager sessions): the desktop's opener is asked
// instead, and its failure is the answer. GIO reads its application directories once,
// so this runs in its own process (each test does) with the directories pointed at
// empty folders first.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "desktop/gtk/gtk_backend.h"

namespace orv::desktop {
namespace {

namespace fs = std::filesystem;

// The opener's answer, however long xdg-open takes to give it.
Result<void> open_and_wait(Backend& backend, const std::string& url) {
  std::promise<Result<void>> got;
  auto answer = got.get_future();
  backend.open_url(url, [&got](Result<void> r) { got.set_value(std::move(r)); });
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  return answer.get();
}

TEST(GtkOpener, WithoutADefaultBrowserXdgOpenIsAskedAndItsFailureIsTheAnswer) {
  std::string pattern = (fs::temp_directory_path() / "orv-opener-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  for (const char* d : {"data", "config", "bin"}) fs::create_directories(root / d);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_CONFIG_DIRS", (root / "config").c_str(), 1);
  ::setenv("PATH", (root / "bin").c_str(), 1);
  const fs::path record = root / "opened";

  auto backend = make_gtk_backend();
  ASSERT_TRUE(backend.ok()) << backend.error().message;
  const std::string url = "https://example.com/app/authorize?app=orvella&state=a%20b&x=1;y=2";

  // xdg-open as it behaves: no method found (3), the browser it ran failed (4), the
  // browser handed the address to one already running (0), or the browser runs in
  // its foreground.
  struct Case {
    std::string body;  // after noting the arguments; empty: no xdg-open on the path
    bool ok;
    std::string error_end;
  } cases[] = {
      {"", false, "xdg-open: No such file or directory (os error 2))"},
      {"echo 'xdg-open: no method available' >&2; exit 3", false, "xdg-open: exited with status 3)"},
      {"exit 4", false, "xdg-open: exited with status 4)"},
      {"exit 0", true, ""},
      {"exec /bin/sleep 5", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fs::remove(root / "bin" / "xdg-open");
    fs::remove(record);
    if (!c.body.empty()) {
      std::ofstream f(root / "bin" / "xdg-open");
      f << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record.string() << ".part'\n/bin/mv '" << record.string()
        << ".part' '" << record.string() << "'\n"
        << c.body << "\n";
      f.close();
      fs::permissions(root / "bin" / "xdg-open", fs::perms(0755));
    }
    auto r = open_and_wait(**backend, url);
    EXPECT_EQ(r.ok(), c.ok) << r.error().message;
    if (!c.ok) {
      EXPECT_TRUE(r.error().message.starts_with("no web browser could be opened (")) << r.error().message;
      EXPECT_TRUE(r.error().message.ends_with(c.error_end)) << r.error().message;
    }
    if (!c.body.empty()) {
      std::ifstream in(record);
      std::string got((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(got, url + "\n");  // one argument, untouched
    }
  }

  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace orv::desktop
