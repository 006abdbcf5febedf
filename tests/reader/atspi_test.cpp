// The reader through its three functions, against real GTK 3 / WebKitGTK windows over
// the real AT-SPI bus of a private session (run_with_a11y.sh sets that up).
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "front_app_process.h"
#include "reader/helper.h"
#include "reader/reader.h"

namespace {

using orv::reader::test::FrontApp;

// The helper program the build makes (the one the program starts).
const char* const kHelper = ORV_READER_HELPER;

std::optional<std::string> read_front(int exclude) {
  char* s = orv_ax_read_front(exclude);
  if (!s) return std::nullopt;
  std::string out(s);
  orv_free(s);
  return out;
}

std::vector<std::string> fields(const std::string& record) {
  std::vector<std::string> f;
  std::size_t start = 0;
  for (int i = 0; i < 5; ++i) {
    std::size_t at = record.find('\x1F', start);
    if (at == std::string::npos) break;
    f.push_back(record.substr(start, at - start));
    start = at + 1;
  }
  f.push_back(record.substr(start));
  return f;
}

// Reads until `ok` holds for the record (accessibility events reach the reader a
// little after the window changes), a bounded number of times; the last reading.
std::optional<std::string> read_until(const std::function<bool(const std::vector<std::string>&)>& ok) {
  std::optional<std::string> got;
  for (int i = 0; i < 40; ++i) {
    got = read_front(0);
    if (got && ok(fields(*got))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return got;
}

std::string exe_name(int pid) {
  char buf[4096];
  ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
  std::string p(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  return p.substr(p.rfind('/') + 1);
}

void set_enabled(bool on) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(bus, nullptr);
  GVariant* r =
      g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                                  g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(on)),
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);
  g_object_unref(bus);
}

class ReaderAtspi : public ::testing::Test {
 protected:
  void SetUp() override { orv::reader::set_helper_command({kHelper, orv::reader::HELPER_ARG}); }
};

// The program finds its helper in its own executable's folder.
TEST(ReaderHelper, FoundBesideTheProgram) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/local/bin/orvella", "/usr/local/bin/orvella-reader"},
      {"/opt/o v/bin/orvella (deleted)", "/opt/o v/bin/orvella-reader"},  // replaced while running
      {"/orvella", "/orvella-reader"},
      {"orvella", "./orvella-reader"},
  };
  for (const auto& [exe, helper] : cases) EXPECT_EQ(orv::reader::helper_path_beside(exe), helper) << exe;
}

TEST_F(ReaderAtspi, TrustedFollowsAssistiveTechnologies) {
  EXPECT_EQ(orv_ax_trusted(), 1);
  set_enabled(false);
  EXPECT_EQ(orv_ax_trusted(), 0);
  set_enabled(true);
  EXPECT_EQ(orv_ax_trusted(), 1);
}

struct Scenario {
  const char* name;
  const char* kind;
  const char* title;
  std::function<bool(const std::string&)> text_ok;
  const char* text_shown;
};

TEST_F(ReaderAtspi, ReadsTheWindowInFront) {
  const std::string selected = "brown fox jumps over the lazy dog while";
  const std::string entry = std::string("Lorem ipsum dolor sit amet Lorem ipsum dolor sit amet ") +
                            "Lorem ipsum dolor sit amet Lorem ipsum dolor sit amet Lorem ipsum dolor sit amet " +
                            "Lorem ipsum dolor sit amet Lorem ipsum dolor sit amet Lorem ipsum dolor sit am";
  const Scenario table[] = {
      {"selection", "selection", "Reader test selection", [&](const std::string& t) { return t == selected; },
       "the 8 selected words"},
      {"entry", "focused", "Reader test entry", [&](const std::string& t) { return t == entry.substr(0, 200); },
       "the entry's 200 characters"},
      {"labels", "window", "Reader test labels",
       [](const std::string& t) { return t == "First label here \nSecond label Third label "; },
       "the labels, the inner box on a new line"},
      {"password", "window", "Reader test password", [](const std::string& t) { return t == "Sign in to continue "; },
       "the label only, never the password"},
      {"webview", "window", "Reader test webview",
       [](const std::string& t) {
         return t.find("The web page holds this paragraph of text for the reader.") != std::string::npos &&
                t.find("Page heading") != std::string::npos && t.find("Outside the page") == std::string::npos;
       },
       "the page's text, not the label outside it"},
  };
  for (const auto& sc : table) {
    SCOPED_TRACE(sc.name);
    FrontApp app(ORV_FRONT_APP, sc.name);
    ASSERT_TRUE(app.wait_line("ready"));
    auto got = read_until([&](const std::vector<std::string>& f) {
      return f.size() == 6 && f[0] == std::to_string(app.pid()) && f[2] == sc.kind && sc.text_ok(f[5]);
    });
    ASSERT_TRUE(got);
    auto f = fields(*got);
    ASSERT_EQ(f.size(), 6u) << *got;
    EXPECT_EQ(f[0], std::to_string(app.pid()));
    EXPECT_EQ(f[1], exe_name(app.pid()));
    EXPECT_EQ(f[2], sc.kind) << f[5];
    EXPECT_EQ(f[3], "front_app.py");
    EXPECT_EQ(f[4], sc.title);
    EXPECT_TRUE(sc.text_ok(f[5])) << "want " << sc.text_shown << ", got [" << f[5] << "]";
    EXPECT_EQ(f[5].find("correct horse"), std::string::npos);
    // The program's own window in front gives no reading.
    EXPECT_FALSE(orv_ax_read_front(app.pid()));
  }
}

TEST_F(ReaderAtspi, FollowsTheFrontWindowBetweenApplications) {
  FrontApp first(ORV_FRONT_APP, "labels");
  ASSERT_TRUE(first.wait_line("ready"));
  FrontApp second(ORV_FRONT_APP, "password");
  ASSERT_TRUE(second.wait_line("ready"));
  auto front_is = [](const FrontApp& app, const char* title) {
    return [&app, title](const std::vector<std::string>& f) {
      return f.size() == 6 && f[0] == std::to_string(app.pid()) && f[4] == title;
    };
  };
  auto got = read_until(front_is(second, "Reader test password"));
  ASSERT_TRUE(got);
  EXPECT_TRUE(front_is(second, "Reader test password")(fields(*got))) << *got;
  // The first window comes back to front: the reader follows.
  ASSERT_TRUE(first.send("present"));
  ASSERT_TRUE(first.wait_line("presented"));
  got = read_until(front_is(first, "Reader test labels"));
  ASSERT_TRUE(got);
  EXPECT_TRUE(front_is(first, "Reader test labels")(fields(*got))) << *got;
  first.send("quit");
  second.send("quit");
}

// What the reader keeps of a window between readings follows the window's changes.
TEST_F(ReaderAtspi, FollowsAWindowThatChanges) {
  FrontApp app(ORV_FRONT_APP, "labels");
  ASSERT_TRUE(app.wait_line("ready"));
  const std::string pid = std::to_string(app.pid());
  const std::string before = "First label here \nSecond label Third label ";
  auto text_is = [&](const std::string& want) {
    return [&, want](const std::vector<std::string>& f) { return f.size() == 6 && f[0] == pid && f[5] == want; };
  };
  auto got = read_until(text_is(before));
  ASSERT_TRUE(got && text_is(before)(fields(*got))) << (got ? *got : "");
  ASSERT_TRUE(app.send("append Newly arrived words"));
  ASSERT_TRUE(app.wait_line("appended"));
  const std::string after = before + "Newly arrived words ";
  got = read_until(text_is(after));
  EXPECT_TRUE(got && text_is(after)(fields(*got))) << (got ? *got : "");
  // As many children as before, one of them new.
  ASSERT_TRUE(app.send("replace Other words now"));
  ASSERT_TRUE(app.wait_line("replaced"));
  const std::string replaced = before + "Other words now ";
  got = read_until(text_is(replaced));
  EXPECT_TRUE(got && text_is(replaced)(fields(*got))) << (got ? *got : "");
  ASSERT_TRUE(app.send("drop"));
  ASSERT_TRUE(app.wait_line("dropped"));
  got = read_until(text_is(before));
  EXPECT_TRUE(got && text_is(before)(fields(*got))) << (got ? *got : "");
  app.send("quit");
}

std::string labels_text(int n) {
  std::string t;
  for (int i = 0; i < n; ++i) t += "w" + std::to_string(i) + " ";
  return t;
}

// A large window is read whole: every label, in order, within the reading bound.
TEST_F(ReaderAtspi, ReadsALargeWindowWhole) {
  FrontApp app(ORV_FRONT_APP, "labels:4000");
  ASSERT_TRUE(app.wait_line("ready"));
  const std::string whole = labels_text(4000);
  auto got = read_until([&](const std::vector<std::string>& f) {
    return f.size() == 6 && f[0] == std::to_string(app.pid()) && f[5] == whole;
  });
  ASSERT_TRUE(got);
  auto f = fields(*got);
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[2], "window");
  EXPECT_EQ(f[4], "Reader test labels:4000");
  EXPECT_EQ(f[5].size(), whole.size());
  EXPECT_TRUE(f[5] == whole) << f[5].substr(0, 200);
  app.send("quit");
}

TEST_F(ReaderAtspi, SlowOrHungApplications) {
  FrontApp app(ORV_FRONT_APP, "labels:200");
  ASSERT_TRUE(app.wait_line("ready"));
  const std::string pid = std::to_string(app.pid());
  const std::string whole = labels_text(200);
  auto is_app = [&](const std::vector<std::string>& f) { return f[0] == pid && !f[5].empty(); };
  ASSERT_TRUE(read_until([&](const std::vector<std::string>& f) { return f[0] == pid && f[5] == whole; }));
  int helper = orv::reader::helper_pid();
  ASSERT_GT(helper, 0);

  // An application that answers too slowly for the whole window: the reading is cut
  // at the helper's time bound and brings the text collected so far, the same helper
  // still answering.
  ASSERT_TRUE(app.send("slow 15"));
  ASSERT_TRUE(app.wait_line("slow"));
  auto t0 = std::chrono::steady_clock::now();
  auto cut = read_front(0);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(cut);
  auto f = fields(*cut);
  ASSERT_EQ(f.size(), 6u) << *cut;
  EXPECT_EQ(f[0], pid);
  EXPECT_EQ(f[2], "window");
  EXPECT_FALSE(f[5].empty());
  EXPECT_LT(f[5].size(), whole.size());
  EXPECT_EQ(whole.rfind(f[5], 0), 0u) << "not a beginning of the window's text: " << f[5];
  EXPECT_LT(took, std::chrono::milliseconds(orv::reader::READING_BOUND_MS));
  EXPECT_EQ(orv::reader::helper_pid(), helper);
  ASSERT_TRUE(app.wait_line("fast"));
  EXPECT_TRUE(read_until([&](const std::vector<std::string>& f) { return f[0] == pid && f[5] == whole; }));

  // A hung application: each call gives up after the messaging timeout, so the
  // reading comes back without its text.
  ASSERT_TRUE(app.send("hang 10"));
  ASSERT_TRUE(app.wait_line("hanging"));
  auto got = read_front(0);
  EXPECT_FALSE(got && is_app(fields(*got))) << *got;
  ASSERT_TRUE(app.wait_line("awake"));
  EXPECT_TRUE(read_until(is_app));
  app.send("quit");
}

double helper_anon_mib() {
  std::ifstream in("/proc/" + std::to_string(orv::reader::helper_pid()) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("RssAnon:", 0) == 0) return std::atof(line.c_str() + 8) / 1024;
  return -1;
}

// A window too large to read whole in one reading: every reading frees what it
// allocated, whatever became of it (replies that stopped coming, a reading cut at the
// time bound), so the helper's memory stays flat, and each reading brings the
// beginning of the window's text, never nothing.
TEST_F(ReaderAtspi, HelperMemoryStaysFlat) {
  FrontApp app(ORV_FRONT_APP, "labels:12000");
  ASSERT_TRUE(app.wait_line("ready", 180));
  const std::string pid = std::to_string(app.pid());
  const std::string start = labels_text(50);
  auto has_start = [&](const std::optional<std::string>& got) {
    if (!got) return false;
    auto f = fields(*got);
    return f.size() == 6 && f[0] == pid && f[5].rfind(start, 0) == 0;
  };
  // Until the walk's bound is reached (what is kept of the window is then all there is
  // to keep), a bounded number of readings.
  std::optional<std::string> last;
  for (int i = 0; i < 10; ++i) {
    auto got = read_front(0);
    if (has_start(got) && got == last) break;
    last = got;
  }
  const double before = helper_anon_mib();
  ASSERT_GT(before, 0);
  int with_text = 0;
  for (int i = 0; i < 15; ++i) with_text += has_start(read_front(0)) ? 1 : 0;
  const double after = helper_anon_mib();
  EXPECT_EQ(with_text, 15) << "readings that brought the beginning of the window's text; anonymous memory " << before
                           << " -> " << after << " MiB";
#ifndef __SANITIZE_ADDRESS__
  // Under AddressSanitizer freed blocks wait in its quarantine; a leak is its own report there.
  EXPECT_LT(after - before, 1.0) << "anonymous memory " << before << " -> " << after << " MiB";
#endif
  app.send("quit");
}

// A helper that does not answer within the reading bound is replaced (the old one
// killed and reaped) and the caller gets no reading.
TEST_F(ReaderAtspi, HelperPastTheBoundIsReplaced) {
  orv::reader::set_helper_command({"/bin/sleep", "60"});
  EXPECT_FALSE(orv_ax_read_front(0));  // starts it; it never answers
  EXPECT_EQ(orv::reader::helper_pid(), -1);
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // nothing of ours left, not even a zombie
  EXPECT_EQ(errno, ECHILD);
  orv::reader::set_helper_command({kHelper, orv::reader::HELPER_ARG});
  read_front(0);
  int helper = orv::reader::helper_pid();
  EXPECT_GT(helper, 0);
}

// The helper holds nothing of ours but its channel, and ends when the process that
// started it ends (here while idle; a helper stuck in a call ends by its
// parent-death signal).
TEST_F(ReaderAtspi, HelperKeepsNoDescriptorsAndDiesWithItsParent) {
  // Descriptors the helper could inherit by mistake.
  int extra[2];
  ASSERT_EQ(pipe(extra), 0);
  read_front(0);
  int helper = orv::reader::helper_pid();
  ASSERT_GT(helper, 0);
  // Its own descriptors (its bus connections) are its business; none may be one of ours.
  auto targets = [](const std::string& pid) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + pid + "/fd")) {
      std::error_code ec;
      auto t = std::filesystem::read_symlink(e.path(), ec).string();
      if (!ec && t != "/dev/null") out.push_back(t);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  auto ours = targets("self");
  auto its = targets(std::to_string(helper));
  std::vector<std::string> shared;
  std::set_intersection(ours.begin(), ours.end(), its.begin(), its.end(), std::back_inserter(shared));
  EXPECT_TRUE(shared.empty()) << shared.front();
  close(extra[0]);
  close(extra[1]);

  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  if (child == 0) {
    orv::reader::set_helper_command({kHelper, orv::reader::HELPER_ARG});
    char* s = orv_ax_read_front(0);
    orv_free(s);
    int pid = orv::reader::helper_pid();
    (void)!write(report[1], &pid, sizeof pid);
    _exit(0);
  }
  close(report[1]);
  int orphan = 0;
  ASSERT_EQ(read(report[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
  close(report[0]);
  ASSERT_GT(orphan, 0);
  waitpid(child, nullptr, 0);
  // Gone, or a zombie waiting for whoever adopted it (bounded wait).
  auto alive = [&] {
    std::ifstream stat("/proc/" + std::to_string(orphan) + "/stat");
    std::string pid, comm, state;
    if (!(stat >> pid >> comm >> state)) return false;
    return state != "Z";
  };
  for (int i = 0; i < 100 && alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(alive());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
