// The setup step: data directory, the extension token file, states, threads, tray.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "app/config.h"
#include "app/state.h"
#include "app/token.h"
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
  EXPECT_EQ(r->text, "{\"port\":47613,\"token\":\"" + ext->token + "\",\"listening\":true,\"error\":null}");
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
// through (the token would land, readable as before, wherever the link points).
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
    EXPECT_EQ(written ? std::nullopt : std::optional(written.error()), c.error);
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
  EXPECT_EQ(r.error(), "Failed to setup app: error encountered during setup hook: failed to fill whole buffer");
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
  EXPECT_TRUE(lm.status_fields.lock()->model_enabled);
  EXPECT_FALSE(lm.status_fields.lock()->careful_enabled);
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
  EXPECT_FALSE(f->model_enabled);
  EXPECT_FALSE(f->careful_enabled);
}

TEST_F(ShellTest, TrayFailureEndsTheStart) {
  build();
  backend_->fail(desktop::HeadlessOp::CreateTray, "no tray for you");
  auto r = app_->start();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to setup app: error encountered during setup hook: no tray for you");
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

}  // namespace
}  // namespace orv::app::testing
