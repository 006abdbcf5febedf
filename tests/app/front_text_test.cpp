// The front-text monitor with a scripted reader and a clock of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/front_text.h"
#include "ext/server.h"
#include "shell_fixture.h"

namespace orv::app::testing {
namespace {

using namespace std::chrono_literals;
using Event = std::pair<std::string, std::string>;

constexpr int kSelf = 4242;
const std::string kTwelve = "one two three four five six seven eight nine ten eleven twelve";
const std::string kEleven = "one two three four five six seven eight nine ten eleven";

std::string reading(const std::string& pid, const std::string& bundle, const std::string& kind, const std::string& text,
                    const std::string& app = "App", const std::string& window = "Win") {
  return pid + "\x1f" + bundle + "\x1f" + kind + "\x1f" + app + "\x1f" + window + "\x1f" + text;
}

std::string front_text(int pid, const std::string& bundle, const std::string& kind, const std::string& app,
                       const std::string& window, const std::string& text) {
  FrontFields f{pid, bundle, kind, app, window, text};
  return front_text_json(f);
}

// A reader that answers from a script and counts what the monitor asks.
struct Script {
  int trusted = 1;
  std::optional<std::string> next;  // what read_front returns (null when empty)
  int reads = 0, frees = 0;
  std::vector<int> excluded;
};

class MonitorTest : public ::testing::Test {
 protected:
  MonitorTest() { monitor_ = make(); }

  std::unique_ptr<FrontMonitor> make() {
    FrontReader r;
    r.trusted = [this] { return script_.trusted; };
    r.read_front = [this](int pid) -> char* {
      ++script_.reads;
      script_.excluded.push_back(pid);
      return script_.next ? strdup(script_.next->c_str()) : nullptr;
    };
    r.free = [this](char* s) {
      ++script_.frees;
      free(s);
    };
    return std::make_unique<FrontMonitor>(
        r, [this](std::string e, std::string p) { events_.emplace_back(std::move(e), std::move(p)); }, live_, slot_,
        [this] { return now_; }, kSelf);
  }

  // The events of one pass.
  std::vector<Event> pass() {
    events_.clear();
    monitor_->pass();
    return events_;
  }

  void set_snapshot(const std::string& text, ext::Clock::time_point at, const std::string& kind = "page") {
    ext::ExtSnapshot s;
    s.hash = "h";
    s.bundle = "chrome-extension";
    s.kind = kind;
    s.site = "news.example";
    s.title = "Page title";
    s.text = text;
    s.at = at;
    std::lock_guard lock(slot_->mu);
    slot_->snapshot = s;
  }

  Script script_;
  std::vector<Event> events_;
  std::shared_ptr<std::atomic<bool>> live_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<ExtSnapshotSlot> slot_ = std::make_shared<ExtSnapshotSlot>();
  ext::Clock::time_point now_ = ext::Clock::time_point{} + 1000s;
  std::unique_ptr<FrontMonitor> monitor_;
};

TEST_F(MonitorTest, StatusComesFirstAndOnlyOnChange) {
  // The first pass sleeps first, then says the status, even with live reading off.
  live_->store(false);
  script_.trusted = 0;
  std::vector<std::string> log;
  int sleeps = 0;
  monitor_ = make();
  FrontReader r{[&] {
                  log.push_back("trusted");
                  return 0;
                },
                [&](int) -> char* {
                  log.push_back("read");
                  return nullptr;
                },
                [](char*) {}};
  FrontMonitor m(
      r, [&](std::string e, std::string p) { log.push_back(e + " " + p); }, live_, slot_, {}, kSelf);
  run_front_text_loop(m, [&](std::chrono::nanoseconds d) {
    log.push_back("sleep " + std::to_string(d.count()));
    return ++sleeps <= 2;
  });
  EXPECT_EQ(log, (std::vector<std::string>{"sleep 1500000000", "trusted", "ax-status false", "sleep 1500000000",
                                           "trusted", "sleep 1500000000"}));

  // Changes are told whatever live reading says; without permission nothing is read.
  EXPECT_EQ(pass(), (std::vector<Event>{{"ax-status", "false"}}));
  EXPECT_EQ(pass(), std::vector<Event>{});
  script_.next = reading("7", "gedit", "window", kTwelve);
  live_->store(true);
  EXPECT_EQ(pass(), std::vector<Event>{});
  EXPECT_EQ(script_.reads, 0);
  script_.trusted = 1;
  EXPECT_EQ(pass(), (std::vector<Event>{{"ax-status", "true"},
                                        {"front-text", front_text(7, "gedit", "window", "App", "Win", kTwelve)}}));
  live_->store(false);
  script_.trusted = 0;
  EXPECT_EQ(pass(), (std::vector<Event>{{"ax-status", "false"}}));
  script_.trusted = 1;
  EXPECT_EQ(pass(), (std::vector<Event>{{"ax-status", "true"}}));
  EXPECT_EQ(script_.reads, 1);
  // Every reading is released, and the program's own windows are never read.
  EXPECT_EQ(script_.frees, 1);
  EXPECT_EQ(script_.excluded, std::vector<int>{kSelf});
}

TEST_F(MonitorTest, SendsNewTextsOfTwelveWordsOnce) {
  const std::string padded = "\u3000\n " + kTwelve + "\u00a0\t";
  struct Step {
    const char* what;
    std::string reading;
    std::optional<std::string> sent;  // the front-text payload, when one is sent
  };
  const Step steps[] = {
      {"eleven words", reading("7", "gedit", "window", kEleven), std::nullopt},
      {"eleven words and blanks", reading("7", "gedit", "window", "  " + kEleven + " \u2003 "), std::nullopt},
      {"twelve words keep their blanks", reading("7", "gedit", "window", padded),
       front_text(7, "gedit", "window", "App", "Win", padded)},
      {"the same words trimmed", reading("7", "gedit", "window", kTwelve), std::nullopt},
      {"in another program, window and kind", reading("9", "evince", "selection", kTwelve, "Doc", "Other"),
       std::nullopt},
      {"a short text", reading("7", "gedit", "window", "short"), std::nullopt},
      {"the first text again", reading("7", "gedit", "window", kTwelve), std::nullopt},
      {"a new text", reading("7", "gedit", "window", kTwelve + " more"),
       front_text(7, "gedit", "window", "App", "Win", kTwelve + " more")},
      {"no reading", "", std::nullopt},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    script_.next = s.reading.empty() ? std::nullopt : std::optional(s.reading);
    auto ev = pass();
    std::erase_if(ev, [](const Event& e) { return e.first == "ax-status"; });
    if (s.sent) {
      EXPECT_EQ(ev, (std::vector<Event>{{"front-text", *s.sent}}));
    } else {
      EXPECT_EQ(ev, std::vector<Event>{});
    }
  }
}

TEST_F(MonitorTest, LiveOffThenOnSendsNothingForTheSameText) {
  script_.next = reading("7", "gedit", "window", kTwelve);
  ASSERT_EQ(pass().size(), 2u);  // status and text
  live_->store(false);
  script_.next = reading("7", "gedit", "window", kTwelve + " while off");
  EXPECT_EQ(pass(), std::vector<Event>{});
  EXPECT_EQ(script_.reads, 1);
  script_.next = reading("7", "gedit", "window", kTwelve);
  live_->store(true);
  EXPECT_EQ(pass(), std::vector<Event>{});
  script_.next = reading("7", "gedit", "window", kTwelve + " after");
  EXPECT_EQ(pass().size(), 1u);
}

TEST_F(MonitorTest, ExtensionSnapshotStandsInForChromiumWhileYoung) {
  const std::string page = "the extension read this page and it holds more than twelve words in all of it";
  const std::string ax = kTwelve + " from accessibility";
  const std::string from_page = front_text(0, "chrome-extension", "page", "news.example", "Page title", page);
  struct Case {
    const char* what;
    std::string bundle, kind;
    std::chrono::milliseconds age;
    std::string snapshot_text;
    std::optional<std::string> sent;  // empty: nothing
  };
  const Case cases[] = {
      {"window text, 5.9 s", "chromium", "window", 5900ms, page, from_page},
      {"window text, 6.0 s", "chromium", "window", 6000ms, page, front_text(7, "chromium", "window", "App", "Win", ax)},
      {"focused field", "com.google.Chrome", "focused", 100ms, page, from_page},
      {"selection", "chromium", "selection", 100ms, page, front_text(7, "chromium", "selection", "App", "Win", ax)},
      {"empty snapshot text", "chromium", "window", 100ms, "", std::nullopt},
      {"empty snapshot text, aged out", "chromium", "window", 6000ms, "",
       front_text(7, "chromium", "window", "App", "Win", ax)},
      {"another browser", "firefox-esr", "window", 0ms, page, front_text(7, "firefox-esr", "window", "App", "Win", ax)},
      {"the name in other case", "Chromium", "window", 0ms, page,
       front_text(7, "Chromium", "window", "App", "Win", ax)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    monitor_ = make();
    set_snapshot(c.snapshot_text, now_ - c.age);
    script_.next = reading("7", c.bundle, c.kind, ax);
    auto ev = pass();
    ASSERT_FALSE(ev.empty());
    ev.erase(ev.begin());  // the first status
    if (c.sent) {
      EXPECT_EQ(ev, (std::vector<Event>{{"front-text", *c.sent}}));
    } else {
      EXPECT_EQ(ev, std::vector<Event>{});
    }
  }
  // The extension's own kind is sent as posted.
  monitor_ = make();
  set_snapshot(page, now_, "article");
  script_.next = reading("7", "chromium", "window", ax);
  auto ev = pass();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].second, front_text(0, "chrome-extension", "article", "news.example", "Page title", page));
}

TEST_F(MonitorTest, SplitsAtMostSixFieldsAndReadsThePid) {
  const std::string text = kTwelve + " with \x1f inside";
  struct Case {
    std::string first;
    std::optional<int> pid;  // empty: the pass ends
  };
  const Case cases[] = {
      {"42", 42},
      {"+42", 42},
      {"-7", -7},
      {"0", 0},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", {}},
      {"-2147483649", {}},
      {"99999999999999999999", {}},
      {"", {}},
      {"42 ", {}},
      {" 42", {}},
      {"+", {}},
      {"-", {}},
      {"+-1", {}},
      {"0x10", {}},
      {"\u0663", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("pid field '" + c.first + "'");
    monitor_ = make();
    script_.next = reading(c.first, "gedit", "window", text);
    auto ev = pass();
    std::erase_if(ev, [](const Event& e) { return e.first == "ax-status"; });
    if (c.pid) {
      ASSERT_EQ(ev.size(), 1u);
      EXPECT_EQ(ev[0].second, "{\"pid\":" + std::to_string(*c.pid) +
                                  ",\"bundle\":\"gedit\",\"kind\":\"window\",\"app\":\"App\",\"window\":\"Win\","
                                  "\"text\":\"" +
                                  kTwelve + " with \\u001f inside\"}");
    } else {
      EXPECT_EQ(ev, std::vector<Event>{});
    }
  }
  // Missing fields are empty; controls and quotes in any field are escaped.
  auto f = split_front_snapshot(
      "5\x1f"
      "a\"b\x1f"
      "k");
  ASSERT_TRUE(f);
  EXPECT_EQ(front_text_json(*f), R"({"pid":5,"bundle":"a\"b","kind":"k","app":"","window":"","text":""})");
  f = split_front_snapshot(reading("1", "b", "k", "t\tab\x01\\", "a\nb", "w\r"));
  ASSERT_TRUE(f);
  EXPECT_EQ(front_text_json(*f),
            R"({"pid":1,"bundle":"b","kind":"k","app":"a\nb","window":"w\r","text":"t\tab\u0001\\"})");
}

// The commands of this area through the dispatcher.
class CaptureCommandTest : public ShellTest {};

TEST_F(CaptureCommandTest, AxTrustedAsksTheReader) {
  start();
  auto r = invoke("ax_trusted");
  ASSERT_TRUE(backend_->pump_until([&] { return r->answered; }));
  ASSERT_TRUE(r->ok) << r->text;
  EXPECT_EQ(r->text, default_front_reader().trusted() == 1 ? "true" : "false");
}

TEST_F(CaptureCommandTest, OpenAxSettingsStartsTheDesktopsOwnSettingsOrSaysWhyNot) {
  start();
  // Stand-ins for the settings programs: each notes its name and arguments, and
  // whether it got a descriptor of ours, then does what the case says.
  const int ours = ::open((root_ / "ours").c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(ours, 3);
  const fs::path bin = root_ / "bin", log = root_ / "log";
  const std::string none = "no accessibility settings could be opened: ";
  const std::string enoent = ": No such file or directory (os error 2)";
  struct Case {
    std::optional<std::string> desktop;                         // XDG_CURRENT_DESKTOP; nullopt: unset
    std::vector<std::pair<std::string, std::string>> programs;  // name, what it does after noting
    std::vector<std::string> started;                           // what ran, in order
    std::optional<std::string> error;                           // nullopt: null reply
  } cases[] = {
      {"GNOME", {{"gnome-control-center", "exit 0"}}, {"gnome-control-center universal-access"}, {}},
      {"ubuntu:GNOME", {{"gnome-control-center", "exit 0"}}, {"gnome-control-center universal-access"}, {}},
      {"KDE", {{"systemsettings", "exit 0"}, {"gnome-control-center", "exit 0"}}, {"systemsettings kcm_access"}, {}},
      {"KDE", {{"kcmshell5", "exit 0"}}, {"kcmshell5 kcm_access"}, {}},
      {"XFCE", {{"xfce4-accessibility-settings", "exit 0"}}, {"xfce4-accessibility-settings"}, {}},
      {"X-Cinnamon", {{"cinnamon-settings", "exit 0"}}, {"cinnamon-settings accessibility"}, {}},
      {"Unity", {{"unity-control-center", "exit 0"}}, {"unity-control-center universal-access"}, {}},
      {"Budgie:GNOME",
       {{"budgie-control-center", "exit 0"}, {"gnome-control-center", "exit 0"}},
       {"budgie-control-center universal-access"},
       {}},
      // One that stays open has started, however long it runs.
      {"MATE", {{"mate-at-properties", "exec /bin/sleep 5"}}, {"mate-at-properties"}, {}},
      // Elsewhere GNOME's settings are tried; one that fails at once is passed over.
      {std::nullopt, {{"gnome-control-center", "exit 0"}}, {"gnome-control-center universal-access"}, {}},
      {"XFCE",
       {{"xfce4-accessibility-settings", "exit 1"}, {"gnome-control-center", "exit 0"}},
       {"xfce4-accessibility-settings", "gnome-control-center universal-access"},
       {}},
      {"i3",
       {{"gnome-control-center", "exit 1"}},
       {"gnome-control-center universal-access"},
       none + "gnome-control-center: exited with status 1"},
      {"KDE",
       {},
       {},
       none + "systemsettings" + enoent + "; systemsettings5" + enoent + "; kcmshell6" + enoent + "; kcmshell5" +
           enoent + "; gnome-control-center" + enoent},
  };
  const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  const char* old_desktop = getenv("XDG_CURRENT_DESKTOP");
  const std::optional<std::string> saved_desktop = old_desktop ? std::optional<std::string>(old_desktop) : std::nullopt;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.desktop.value_or("(unset)") + " with " + std::to_string(c.programs.size()) + " program(s)");
    fs::remove_all(bin);
    fs::create_directories(bin);
    fs::remove(log);
    for (const auto& [name, body] : c.programs) {
      write_file(
          bin / name,
          "#!/bin/sh\n{ printf '%s' \"${0##*/}\"; for a in \"$@\"; do printf ' %s' \"$a\"; done; [ -e /proc/$$/fd/" +
              std::to_string(ours) + " ] && printf ' +ours'; printf '\\n'; } >> " + log.string() + "\n" + body + "\n");
      fs::permissions(bin / name, fs::perms::owner_all);
    }
    setenv("PATH", bin.c_str(), 1);
    if (c.desktop)
      setenv("XDG_CURRENT_DESKTOP", c.desktop->c_str(), 1);
    else
      unsetenv("XDG_CURRENT_DESKTOP");
    auto r = invoke("open_ax_settings");
    const bool answered = backend_->pump_until([&] { return r->answered; });
    ASSERT_TRUE(answered);
    EXPECT_EQ(r->ok, !c.error) << r->text;
    EXPECT_EQ(r->text, c.error.value_or("null"));
    std::vector<std::string> started;
    std::istringstream lines(fs::exists(log) ? read_file(log) : "");
    for (std::string line; std::getline(lines, line);) started.push_back(line);
    EXPECT_EQ(started, c.started);
  }
  setenv("PATH", old_path.c_str(), 1);
  if (saved_desktop)
    setenv("XDG_CURRENT_DESKTOP", saved_desktop->c_str(), 1);
  else
    unsetenv("XDG_CURRENT_DESKTOP");
  ::close(ours);
}

TEST_F(CaptureCommandTest, ExtInfoSaysWhenAnotherProgramHoldsTheBridgesPort) {
  // Held here, or already by someone else: either way the bridge cannot have it.
  const auto listener = ext::open_ext_listener(ext::EXT_PORT);
  const int held = listener ? *listener : -1;
  options_.start_bridge = start_extension_bridge;
  // What the program writes to its standard error meanwhile.
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  const int saved = dup(2);
  dup2(pipefd[1], 2);
  start();
  dup2(saved, 2);
  close(saved);
  close(pipefd[1]);
  char buf[512];
  const ssize_t n = read(pipefd[0], buf, sizeof buf);
  close(pipefd[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0),
            "Orvella: extension port 47613 busy; extension channel off\n");
  const std::string token = app_->try_state<ExtState>()->token;
  auto r = invoke("ext_info");
  ASSERT_TRUE(backend_->pump_until([&] { return r->answered; }));
  EXPECT_EQ(r->text, "{\"port\":47613,\"token\":\"" + token +
                         "\",\"listening\":false,\"error\":\"Address already in use (os error "
                         "98)\",\"port_taken\":true,\"saved\":true,\"save_error\":null}");

  if (held < 0) return;  // someone else's: the listening case cannot be had here
  close(held);
  app_.reset();
  start();
  r = invoke("ext_info");
  ASSERT_TRUE(backend_->pump_until([&] { return r->answered; }));
  EXPECT_EQ(r->text,
            "{\"port\":47613,\"token\":\"" + app_->try_state<ExtState>()->token +
                "\",\"listening\":true,\"error\":null,\"port_taken\":false,\"saved\":true,\"save_error\":null}");
  // And it does listen.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(ext::EXT_PORT);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
}

}  // namespace
}  // namespace orv::app::testing
