// The setup step: data directory, the extension token file, states, threads, tray.
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "app/config.h"
#include "app/state.h"
#include "app/token.h"
#include "core/random.h"
#include "shell_fixture.h"

namespace orv::app::testing {
namespace {

bool is_hex32(const std::string& s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

struct TokenCase {
  const char* name;
  std::optional<std::string> file;  // nullopt: no file
  bool kept;                        // the trimmed content is the token, content untouched
  std::string expect_token = {};    // when kept
};

class TokenTest : public ShellTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenTest, KeepsOrReplacesTheTokenFile) {
  const TokenCase& c = GetParam();
  if (c.file) {
    fs::create_directories(data_);
    write_file(data_ / "extension-token.txt", *c.file);
    chmod((data_ / "extension-token.txt").c_str(), 0644);
  }
  start();
  auto* ext = app_->try_state<ExtState>();
  ASSERT_NE(ext, nullptr);
  const fs::path file = data_ / "extension-token.txt";
  if (c.kept) {
    EXPECT_EQ(ext->token, c.expect_token);
    EXPECT_EQ(read_file(file), *c.file);
  } else {
    EXPECT_TRUE(is_hex32(ext->token)) << ext->token;
    EXPECT_EQ(read_file(file), ext->token);  // exactly 32 bytes, no line end
  }
  // Private either way, also when a kept file was readable by others before.
  EXPECT_EQ(file_mode(file), 0600u);
  // ext_info hands the same token to the pairing dialog.
  auto r = invoke("ext_info");
  EXPECT_EQ(r->text,
            "{\"port\":47613,\"token\":\"" + ext->token +
                "\",\"listening\":true,\"error\":null,\"port_taken\":false,\"saved\":true,\"save_error\":null}");
}

const std::string k40 = std::string(40, 'a');
const std::string k32 = "0123456789abcdef0123456789abcdef";
std::string euros(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "\xE2\x82\xAC";
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TokenTest,
    ::testing::Values(TokenCase{"missing", std::nullopt, false},
                      TokenCase{"forty_with_line_end", k40 + "\n", true, k40},
                      TokenCase{"unicode_space_around", "\xE3\x80\x80\t" + k32 + "\xC2\xA0\r\n", true, k32},
                      TokenCase{"exactly_32", k32, true, k32}, TokenCase{"only_31", k32.substr(1), false},
                      TokenCase{"31_plus_spaces", "   " + k32.substr(1) + "   ", false},
                      TokenCase{"eleven_three_byte_chars", euros(11), true, euros(11)},
                      TokenCase{"ten_three_byte_chars", euros(10), false},
                      TokenCase{"not_hex_is_fine", std::string(32, 'Z'), true, std::string(32, 'Z')},
                      TokenCase{"invalid_utf8", std::string(40, '\xff'), false}, TokenCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// One digest per script, of its plain bytes, in table order; other assets have none.
TEST(ScriptDigests, Sha256OfEachScriptsPlainBytes) {
  static const std::string abc = "abc", empty, css = "p{}";
  static const auto abc_br = brotli(abc), empty_br = brotli(empty), css_br = brotli(css);
  const desktop::Asset assets[] = {
      {"/assets/a.js", "text/javascript", abc_br, abc.size()},
      {"/assets/s.css", "text/css", css_br, css.size()},
      {"/assets/e.js", "text/javascript", empty_br, empty.size()},
  };
  EXPECT_EQ(script_digests(assets),
            (std::vector<std::string>{"'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='",
                                      "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"}));
}

TEST_F(ShellTest, KeptTokenSurvivesRestartsAndUnwritableTokenChangesEachStart) {
  start();
  const std::string first = app_->try_state<ExtState>()->token;
  app_.reset();
  start();
  EXPECT_EQ(app_->try_state<ExtState>()->token, first);

  // The token file's place is taken by a directory: a token per run, start still fine.
  app_.reset();
  fs::remove(data_ / "extension-token.txt");
  fs::create_directories(data_ / "extension-token.txt");
  start();
  const std::string a = app_->try_state<ExtState>()->token;
  app_.reset();
  start();
  const std::string b = app_->try_state<ExtState>()->token;
  EXPECT_TRUE(is_hex32(a) && is_hex32(b));
  EXPECT_NE(a, b);
  EXPECT_TRUE(fs::is_directory(data_ / "extension-token.txt"));
}

// A new token takes the file's name whole: a link there is replaced, never written
// through (the token would land wherever the link points, in a file others may read).
TEST_F(ShellTest, NewTokenReplacesALinkRatherThanWritingThroughIt) {
  fs::create_directories(data_);
  const fs::path elsewhere = root_ / "elsewhere.txt";
  write_file(elsewhere, "too short");
  ::chmod(elsewhere.c_str(), 0644);
  fs::create_symlink(elsewhere, data_ / "extension-token.txt");
  start();
  const std::string token = app_->try_state<ExtState>()->token;
  EXPECT_TRUE(is_hex32(token)) << token;
  EXPECT_FALSE(fs::is_symlink(data_ / "extension-token.txt"));
  EXPECT_EQ(read_file(data_ / "extension-token.txt"), token);
  EXPECT_EQ(file_mode(data_ / "extension-token.txt"), 0600u);
  EXPECT_EQ(read_file(elsewhere), "too short");
  EXPECT_EQ(file_mode(elsewhere), 0644u);
}

TEST_F(ShellTest, WritingTheTokenReportsWhatKeepsItFromItsPlace) {
  struct Case {
    const char* name;
    std::function<void()> make;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"fine", [] {}, std::nullopt},
      {"data_directory_is_a_file", [&] { write_file(data_, "x"); }, "Not a directory (os error 20)"},
      {"a_folder_holds_the_name", [&] { fs::create_directories(data_ / "extension-token.txt" / "x"); },
       "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::create_directories(data_.parent_path());
    c.make();
    const auto written = write_extension_token(data_, std::string(32, 'a'));
    EXPECT_EQ(written ? std::nullopt : std::optional(written.error().message), c.error);
  }
  EXPECT_TRUE(fs::is_directory(data_ / "extension-token.txt" / "x"));
}

TEST_F(ShellTest, DataDirectoryThatIsAFileStillStarts) {
  fs::create_directories(data_.parent_path());
  write_file(data_, "not a directory");
  start();
  EXPECT_TRUE(is_hex32(app_->try_state<ExtState>()->token));
  EXPECT_EQ(read_file(data_), "not a directory");
  EXPECT_EQ(app_->try_state<DataDir>()->path, data_);
}

TEST_F(ShellTest, NoRandomBytesEndsTheStartWithTheSetupError) {
  options_.random = [](void*, std::size_t) -> Result<void> { return Error{"failed to fill whole buffer"}; };
  build();
  auto r = app_->start();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Failed to setup app: error encountered during setup hook: failed to fill whole buffer");
  EXPECT_FALSE(fs::exists(data_ / "extension-token.txt"));
  // A kept token needs no random bytes.
  app_.reset();
  fs::create_directories(data_);
  write_file(data_ / "extension-token.txt", k32);
  start();
  EXPECT_EQ(app_->try_state<ExtState>()->token, k32);
}

TEST_F(ShellTest, SetupRegistersStatesAndStartsThreadsInOrder) {
  fs::create_directories(data_);
  write_file(data_ / "settings.json", "{\"model_enabled\":true,\"careful_enabled\":false}\n");
  std::vector<std::string> seen;
  options_.start_bridge = [&](desktop::App& app, std::string token,
                              std::shared_ptr<ExtSnapshotSlot> slot) -> Result<void> {
    seen.push_back("bridge");
    EXPECT_NE(app.try_state<ExtState>(), nullptr);
    EXPECT_NE(app.try_state<DataDir>(), nullptr);
    EXPECT_NE(app.try_state<LmHandle>(), nullptr);
    EXPECT_FALSE(app.tray_by_id("orv-tray").has_value());
    EXPECT_EQ(token, app.try_state<ExtState>()->token);
    EXPECT_NE(slot, nullptr);
    return {};
  };
  std::shared_ptr<ExtSnapshotSlot> bridge_slot;
  options_.start_monitor = [&](desktop::App& app, std::shared_ptr<std::atomic<bool>> live,
                               std::shared_ptr<ExtSnapshotSlot> slot) {
    seen.push_back("monitor");
    EXPECT_TRUE(app.tray_by_id("orv-tray").has_value());
    ASSERT_NE(app.try_state<Live>(), nullptr);
    EXPECT_EQ(live, app.try_state<Live>()->on);  // one flag, two holders
    EXPECT_TRUE(live->load());
    EXPECT_NE(slot, nullptr);
  };
  start();
  EXPECT_EQ(seen, (std::vector<std::string>{"bridge", "monitor"}));

  EXPECT_EQ(app_->try_state<DataDir>()->path, data_);
  auto& lm = *app_->try_state<LmHandle>()->state;
  EXPECT_EQ(lm.models_dir, data_ / "models");
  EXPECT_TRUE(lm.status_fields.lock()->part(lm::Part::fast).enabled);
  EXPECT_FALSE(lm.status_fields.lock()->part(lm::Part::careful).enabled);
  EXPECT_FALSE(fs::exists(data_ / "models"));
  EXPECT_EQ(read_file(data_ / "settings.json"), "{\"model_enabled\":true,\"careful_enabled\":false}\n");

  // "main" exists, hidden, with its size; the tray shows the dash.
  auto* main = backend_->window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(main->visible);
  EXPECT_EQ(main->options.width, 880);
  EXPECT_EQ(main->options.height, 680);
  EXPECT_EQ(main->options.min_width, 640);
  EXPECT_EQ(main->options.min_height, 480);
  EXPECT_EQ(backend_->window("dialet"), nullptr);

  auto* tray = backend_->tray("orv-tray");
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->title, "\u2013");
  EXPECT_EQ(tray->tooltip, "Orvella");
  EXPECT_TRUE(tray->options.icon_template);
  ASSERT_GE(tray->options.icon_png.size(), 8u);
  EXPECT_EQ(std::string(tray->options.icon_png.begin(), tray->options.icon_png.begin() + 8), "\x89PNG\r\n\x1a\n");
  const auto& menu = tray->options.menu;
  ASSERT_EQ(menu.size(), 5u);
  const std::pair<std::string, std::string> rows[] = {{"show", "Open Orvella"},
                                                      {"dialet", "Show/Hide Floating Dialet"},
                                                      {"samples", "Saved Samples\u2026"},
                                                      {"", ""},
                                                      {"quit", "Quit Orvella"}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(menu[i].separator, i == 3) << i;
    EXPECT_EQ(menu[i].id, rows[i].first) << i;
    EXPECT_EQ(menu[i].text, rows[i].second) << i;
    EXPECT_TRUE(menu[i].enabled);
  }
}

TEST_F(ShellTest, BrokenSettingsReadAsBothOff) {
  fs::create_directories(data_);
  write_file(data_ / "settings.json", "{\"model_enabled\":true,\"model_enabled\":true}");
  start();
  auto f = app_->try_state<LmHandle>()->state->status_fields.lock();
  EXPECT_FALSE(f->part(lm::Part::fast).enabled);
  EXPECT_FALSE(f->part(lm::Part::careful).enabled);
}

TEST_F(ShellTest, TrayFailureEndsTheStart) {
  build();
  backend_->fail(desktop::HeadlessOp::CreateTray, "no tray for you");
  auto r = app_->start();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Failed to setup app: error encountered during setup hook: no tray for you");
}

// ---------------------------------------------------------------------------
// Where the data lives.

struct DirCase {
  const char* name;
  std::optional<std::string> xdg, home;
  std::string expect;  // relative to the case's root
};

class DataDirTest : public ::testing::TestWithParam<DirCase> {};

TEST_P(DataDirTest, Resolves) {
  const DirCase& c = GetParam();
  auto env = [&](const char* n) -> std::optional<std::string> {
    if (std::string(n) == "XDG_DATA_HOME") return c.xdg;
    if (std::string(n) == "HOME") return c.home;
    return std::nullopt;
  };
  EXPECT_EQ(resolve_data_dir(env), fs::path(c.expect));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DataDirTest,
    ::testing::Values(DirCase{"xdg", "/x/data", "/h", "/x/data/com.brannick.orvella"},
                      DirCase{"relative_xdg_ignored", "rel/data", "/h", "/h/.local/share/com.brannick.orvella"},
                      DirCase{"empty_xdg_ignored", "", "/h", "/h/.local/share/com.brannick.orvella"},
                      DirCase{"home", std::nullopt, "/h", "/h/.local/share/com.brannick.orvella"}),
    [](const auto& info) { return std::string(info.param.name); });

// The program's data folder and the web view's storage (the data home joined with
// the identifier, then "webkit") follow one rule whatever the environment holds: a
// relative HOME or XDG_DATA_HOME names no place, and the password database's home
// stands in.
TEST_F(ShellTest, TheDataFolderAndTheWebStorageAgreeOnWhereDataLives) {
  build();
  const struct passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  const fs::path pw_share = fs::path(pw->pw_dir) / ".local" / "share";
  const struct {
    const char* name;
    const char* home;  // nullptr: unset
    const char* xdg;
    fs::path expect;
  } cases[] = {
      {"relative HOME", "rel/home", nullptr, pw_share},
      {"no HOME", nullptr, nullptr, pw_share},
      {"empty HOME", "", nullptr, pw_share},
      {"relative XDG_DATA_HOME", "/h", "rel/data", "/h/.local/share"},
      {"both relative", "rel/home", "rel/data", pw_share},
      {"absolute XDG_DATA_HOME", "rel/home", "/x/data", "/x/data"},
  };
  const auto saved = [](const char* n) { return process_env(n); };
  const auto old_home = saved("HOME"), old_xdg = saved("XDG_DATA_HOME");
  const auto set = [](const char* n, const char* v) { v ? ::setenv(n, v, 1) : ::unsetenv(n); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set("HOME", c.home);
    set("XDG_DATA_HOME", c.xdg);
    const auto web_home = app_->data_home();
    ASSERT_TRUE(web_home.has_value());
    EXPECT_EQ(*web_home, c.expect);
    EXPECT_EQ(*web_home / app_->context().identity.identifier, resolve_data_dir(process_env));
  }
  set("HOME", old_home ? old_home->c_str() : nullptr);
  set("XDG_DATA_HOME", old_xdg ? old_xdg->c_str() : nullptr);
}

class TempFallbackTest : public ShellTest {
 protected:
  fs::path tmp() { return root_ / "tmp"; }
  fs::path fixed() { return tmp() / ("com.brannick.orvella-" + std::to_string(geteuid())); }
  void check_private(const fs::path& p) {
    struct stat st {};
    ASSERT_EQ(lstat(p.c_str(), &st), 0) << p;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(p.parent_path(), tmp());
  }
};

TEST_F(TempFallbackTest, MakesAndReusesAPrivateDirectory) {
  fs::create_directories(tmp());
  chmod(tmp().c_str(), 01777);
  const fs::path d = private_temp_dir(options_.env);
  EXPECT_EQ(d, fixed());
  check_private(d);
  EXPECT_EQ(private_temp_dir(options_.env), d);
  EXPECT_EQ(file_mode(tmp()), 01777u);  // the shared directory is left as it was
}

TEST_F(TempFallbackTest, UntrustedNameGivesAFreshDirectory) {
  fs::create_directories(tmp());
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  struct Setup {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"symlink", [&] { fs::create_directory_symlink(elsewhere, fixed()); }},
      {"open_to_others",
       [&] {
         fs::create_directory(fixed());
         chmod(fixed().c_str(), 0755);
       }},
      {"a_file", [&] { write_file(fixed(), "x"); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tmp());
    fs::create_directories(tmp());
    c.make();
    const fs::path d = private_temp_dir(options_.env);
    EXPECT_NE(d, fixed());
    EXPECT_NE(d, tmp());
    check_private(d);
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(TempFallbackTest, UnusableTemporaryDirectoryGivesAPathWhereNothingIsWritten) {
  write_file(tmp(), "a file, not a directory");
  const fs::path d = private_temp_dir(options_.env);
  EXPECT_EQ(d.parent_path(), fs::path("/dev/null"));
  EXPECT_EQ(read_file(tmp()), "a file, not a directory");
}

// What the start tightens or takes as its own is never reached through a link: a
// token, settings or folder that leads out of the data folder is neither made
// private nor read, and whatever sits there elsewhere keeps its mode and content.
// (The data folder itself may be a link: TheDataFolderIsPrivate.)
TEST_F(ShellTest, NothingOutsideTheDataFolderIsTightenedOrTakenThroughALink) {
  const std::string k40 = std::string(40, 'a');
  struct Case {
    const char* name;
    const char* in_data;          // the name in the data folder
    std::string outside_content;  // empty: a folder holding one file
    bool hard = false;            // a second name of the same file, not a symbolic link
  } cases[] = {
      {"token linked to a file elsewhere", "extension-token.txt", k40},
      {"token with a second name elsewhere", "extension-token.txt", k40, true},
      {"settings linked to a file elsewhere", "settings.json", R"({"model_enabled":true,"careful_enabled":true})"},
      {"a file with a second name elsewhere", "notes.txt", "mine", true},
      {"models linked to a folder elsewhere", "models", ""},
      {"webkit linked to a folder elsewhere", "webkit", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_.reset();
    fs::remove_all(root_);
    fs::create_directories(data_);
    const fs::path outside = root_ / "elsewhere";
    if (c.outside_content.empty()) {
      fs::create_directories(outside);
      write_file(outside / "inside.txt", "theirs");
      ::chmod((outside / "inside.txt").c_str(), 0644);
    } else {
      write_file(outside, c.outside_content);
    }
    ::chmod(outside.c_str(), c.outside_content.empty() ? 0755 : 0644);
    if (c.hard)
      fs::create_hard_link(outside, data_ / c.in_data);
    else
      fs::create_symlink(outside, data_ / c.in_data);

    start();
    EXPECT_EQ(file_mode(outside), c.outside_content.empty() ? 0755u : 0644u);
    if (c.outside_content.empty()) {
      EXPECT_EQ(file_mode(outside / "inside.txt"), 0644u);
    } else {
      EXPECT_EQ(read_file(outside), c.outside_content);
    }
    const std::string token = app_->try_state<ExtState>()->token;
    EXPECT_TRUE(is_hex32(token)) << token;  // never the content found elsewhere
    auto lm = app_->try_state<LmHandle>()->state->status_fields.lock();
    EXPECT_FALSE(lm->part(lm::Part::fast).enabled);
    EXPECT_FALSE(lm->part(lm::Part::careful).enabled);
    if (std::string(c.in_data) == "extension-token.txt") {
      // Replaced in place: the new token is kept in a file of the folder's own.
      EXPECT_FALSE(fs::is_symlink(data_ / c.in_data));
      EXPECT_EQ(read_file(data_ / c.in_data), token);
      EXPECT_EQ(file_mode(data_ / c.in_data), 0600u);
    }
  }
}

}  // namespace
}  // namespace orv::app::testing

namespace orv::app::testing {
namespace {

// Runs `body` in a child process and gives what it returns, or nothing when the
// child has not answered within `limit` (it is then killed): a start that hangs
// or runs away shows as a failure, not as a test that never ends.
std::optional<std::string> in_child(const std::function<std::string()>& body,
                                    std::chrono::seconds limit = std::chrono::seconds(20)) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::close(fds[0]);
    // Memory enough for a test, not for a file read without end.
    struct rlimit as {};
    as.rlim_cur = as.rlim_max = 1ull << 31;
    ::setrlimit(RLIMIT_AS, &as);
    const std::string out = body();
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  bool done = false;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    struct pollfd p {
      fds[0], POLLIN, 0
    };
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) done = n == 0;
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  ::close(fds[0]);
  if (!done) ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!done || !WIFEXITED(status)) return std::nullopt;
  return out;
}

std::string token_outcome(const fs::path& dir) {
  auto t = load_or_create_extension_token(dir, [](void* b, std::size_t n) { return random_bytes(b, n); });
  if (!t) return "error: " + t.error().message;
  return t.value().token + "|" + t.value().unsaved.value_or("saved");
}

// What sits where the token file belongs and is no file to read a token from: a
// named pipe (opening it to read would wait for a writer for good), a link to an
// endless device, a file far larger than any token. Each is replaced, at once.
TEST_F(ShellTest, ATokenFileThatIsNoFileIsReplacedWithoutWaiting) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"named pipe", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }},
      {"link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }},
      {"link to /dev/urandom", [](const fs::path& f) { fs::create_symlink("/dev/urandom", f); }},
      {"far too large", [](const fs::path& f) { write_file(f, std::string(kMaxTokenFileBytes + 1, 'a')); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::create_directories(data_);
    const fs::path file = data_ / "extension-token.txt";
    c.make(file);
    const auto out = in_child([&] { return token_outcome(data_); });
    ASSERT_TRUE(out.has_value()) << "the token was not settled within the time";
    const std::string token = out->substr(0, out->find('|'));
    EXPECT_TRUE(is_hex32(token)) << *out;
    EXPECT_EQ(out->substr(out->find('|') + 1), "saved");
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(read_file(file), token);
  }
  // At the largest size a token file may have, it is still read.
  write_file(data_ / "extension-token.txt", std::string(kMaxTokenFileBytes, 'b'));
  EXPECT_EQ(in_child([&] { return token_outcome(data_); }), std::string(kMaxTokenFileBytes, 'b') + "|saved");
}

// A token that cannot be kept: the start goes on with it, and the pairing dialog
// is told why the code will change at the next start.
TEST_F(ShellTest, ATokenThatCannotBeSavedIsToldToThePairingDialog) {
  fs::create_directories(data_ / "extension-token.txt" / "x");
  start();
  auto r = invoke("ext_info");
  const std::string token = app_->try_state<ExtState>()->token;
  EXPECT_TRUE(is_hex32(token));
  EXPECT_EQ(r->text, "{\"port\":47613,\"token\":\"" + token +
                         "\",\"listening\":true,\"error\":null,\"port_taken\":false,\"saved\":false,"
                         "\"save_error\":\"Is a directory (os error 21)\"}");
}

// A read-only and a full data folder, each made in a mount namespace of the
// child's own (permissions stop no one running as root).
TEST_F(ShellTest, AReadOnlyOrFullDataFolderLeavesTheTokenUnsaved) {
  fs::create_directories(data_);
  struct Case {
    const char* name;
    std::string expect;
  } cases[] = {
      {"read-only", "Read-only file system (os error 30)"},
      {"full", "No space left on device (os error 28)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool full = std::string(c.name) == "full";
    const auto out = in_child([&]() -> std::string {
      if (::unshare(CLONE_NEWNS) != 0) return std::string("skip: unshare: ") + std::strerror(errno);
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("skip: private mounts: ") + std::strerror(errno);
      if (full) {
        if (::mount("tmpfs", data_.c_str(), "tmpfs", 0, "size=4k,mode=0700") != 0)
          return std::string("skip: tmpfs: ") + std::strerror(errno);
        // Fill it to the last byte.
        const int fd = ::open((data_ / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string block(512, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
      } else if (::mount(data_.c_str(), data_.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                 ::mount(nullptr, data_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        return std::string("skip: read-only bind mount: ") + std::strerror(errno);
      }
      return token_outcome(data_);
    });
    ASSERT_TRUE(out.has_value());
    if (out->starts_with("skip: ")) GTEST_SKIP() << *out;
    EXPECT_TRUE(is_hex32(out->substr(0, out->find('|')))) << *out;
    EXPECT_EQ(out->substr(out->find('|') + 1), c.expect);
  }
  EXPECT_FALSE(fs::exists(data_ / "extension-token.txt"));
}

// The data folder and everything in it are the user's alone: made so from the
// start, and an older, open folder is tightened at start (links are not followed).
TEST_F(ShellTest, TheDataFolderIsPrivate) {
  // A first start: nothing there yet, not even the parents.
  start();
  EXPECT_EQ(file_mode(data_), 0700u);
  EXPECT_EQ(file_mode(data_.parent_path()), 0700u);
  EXPECT_EQ(file_mode(data_ / "extension-token.txt"), 0600u);
  app_.reset();

  // A folder left open by an older version.
  const fs::path outside = root_ / "outside.txt";
  write_file(outside, "not ours to change");
  ::chmod(outside.c_str(), 0644);
  fs::create_directories(data_ / "models");
  fs::create_directories(data_ / "webkit" / "localstorage");
  fs::create_directories(data_ / "feedback");
  for (const auto& f :
       {data_ / "settings.json", data_ / "models" / "m.gguf",
        data_ / "webkit" / "localstorage" / "orvella_localhost_0.localstorage", data_ / "feedback" / "samples.jsonl"}) {
    write_file(f, "{}");
    ::chmod(f.c_str(), 0644);
  }
  fs::create_symlink(outside, data_ / "webkit" / "link");
  for (const auto& d :
       {data_, data_ / "models", data_ / "webkit", data_ / "webkit" / "localstorage", data_ / "feedback"})
    ::chmod(d.c_str(), 0755);
  start();
  for (const auto& e : fs::recursive_directory_iterator(data_)) {
    if (e.is_symlink()) continue;
    EXPECT_EQ(file_mode(e.path()), e.is_directory() ? 0700u : 0600u) << e.path();
  }
  EXPECT_EQ(file_mode(data_), 0700u);
  EXPECT_EQ(file_mode(outside), 0644u);

  // What the program writes later is private from its creation.
  fs::remove(data_ / "settings.json");
  auto r = invoke("lm_set_enabled", R"({"on":true})");
  EXPECT_TRUE(r->ok) << r->text;
  EXPECT_EQ(file_mode(data_ / "settings.json"), 0600u);
}

}  // namespace
}  // namespace orv::app::testing
