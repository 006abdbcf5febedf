// The command dispatcher: names, states, arguments and their exact error texts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/config.h"
#include "app/dispatch.h"
#include "app/state.h"
#include "core/file_io.h"
#include "core/os_error.h"
#include "core/sha256.h"
#include "fixtures/model_gen.h"
#include "lm/status.h"
#include "lm/verify.h"
#include "shell_fixture.h"
#include "support/mounts.h"

namespace orv::app::testing {
namespace {

enum : unsigned { kLive = 1, kExt = 2, kData = 4, kLm = 8, kAll = 15, kNone = 0 };

struct DispatchCase {
  std::string name;
  std::string args;
  unsigned states;
  bool ok;
  std::string reply;
};

std::ostream& operator<<(std::ostream& os, const DispatchCase& c) { return os << c.name << " " << c.args; }

std::string ia(const std::string& key, const std::string& cmd, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + cmd + "`: " + reason;
}
std::string missing(const std::string& key, const std::string& cmd) {
  return ia(key, cmd, "command " + cmd + " missing required key " + key);
}
std::string wrong(const std::string& key, const std::string& cmd, const std::string& found, const std::string& exp) {
  return ia(key, cmd, "invalid type: " + found + ", expected " + exp);
}
std::string unmanaged(const std::string& field, const std::string& cmd) {
  return "state not managed for field `" + field + "` on command `" + cmd +
         "`. You must call `.manage()` before using this command";
}

// A bare application with only the chosen states, as if called before setup registered them.
class DispatchTest : public ShellTest {
 protected:
  void build_with(unsigned states, std::shared_ptr<ShellOptions> opts = std::make_shared<ShellOptions>()) {
    backend_ = std::make_shared<desktop::HeadlessBackend>();
    live_ = std::make_shared<std::atomic<bool>>(true);
    desktop::Builder b;
    b.on_command(make_dispatcher(opts));
    if (states & kLive) b.manage(Live{live_});
    if (states & kExt) b.manage(ExtState{"tok"});
    if (states & kData) b.manage(DataDir{data_});
    // Downloads go to a closed loopback port: they fail at once, without a network.
    if (states & kLm)
      b.manage(LmHandle{
          std::make_shared<lm::LmState>(data_ / "models", lm::Settings{}, lm::default_catalog("https://127.0.0.1:9"))});
    auto app = b.build(app_context(test_assets()), backend_);
    ASSERT_TRUE(app.ok()) << app.error().message;
    app_ = std::move(app.value());
    ASSERT_TRUE(app_->start().ok());
  }

  std::shared_ptr<desktop::PageResult> call(const std::string& name, const std::string& args) {
    auto r = invoke(name, args);
    EXPECT_TRUE(backend_->pump_until([&] { return r->answered; }));
    return r;
  }

  std::shared_ptr<std::atomic<bool>> live_;
};

// An array nested `depth` levels deep.
std::string deep(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(DispatchTest, RepliesExactly) {
  const std::string nf = " not found";
  const DispatchCase cases[] = {
      // names: whole, byte for byte
      {"Set_live", R"({"on":true})", kAll, false, "Command Set_live" + nf},
      {"set_live ", R"({"on":true})", kAll, false, "Command set_live " + nf},
      {"set_liv", R"({"on":true})", kAll, false, "Command set_liv" + nf},
      {"", "{}", kAll, false, "Command " + nf},
      {std::string("lm_status\0", 10), "{}", kAll, false, std::string("Command lm_status\0", 18) + nf},
      {"lm_status\xED\xA0\x80", "{}", kAll, false, "Command lm_status\xED\xA0\x80" + nf},  // a lone surrogate
      // states come before arguments
      {"set_live", R"({"on":1})", kNone, false, unmanaged("state", "set_live")},
      {"ext_info", "{}", kAll & ~kExt, false, unmanaged("state", "ext_info")},
      {"feedback_list", "{}", kAll & ~kData, false, unmanaged("d", "feedback_list")},
      {"feedback_get", "{}", kLm, false, unmanaged("d", "feedback_get")},
      {"lm_status", "{}", kAll & ~kLm, false, unmanaged("lm", "lm_status")},
      {"lm_set_enabled", R"({"on":"true"})", kData, false, unmanaged("lm", "lm_set_enabled")},
      // argument types
      {"set_live", R"({"on":1})", kAll, false, wrong("on", "set_live", "integer `1`", "a boolean")},
      {"set_live", R"({"on":-3})", kAll, false, wrong("on", "set_live", "integer `-3`", "a boolean")},
      {"set_live", R"({"on":1.5})", kAll, false, wrong("on", "set_live", "floating point `1.5`", "a boolean")},
      {"set_live", R"({"on":2.0})", kAll, false, wrong("on", "set_live", "floating point `2.0`", "a boolean")},
      {"set_live", R"({"on":"yes"})", kAll, false, wrong("on", "set_live", "string \"yes\"", "a boolean")},
      {"set_live", R"({"on":"a\"b\n\u0001"})", kAll, false,
       wrong("on", "set_live", "string \"a\\\"b\\n\\u{1}\"", "a boolean")},
      {"set_live", R"({"on":null})", kAll, false, wrong("on", "set_live", "null", "a boolean")},
      {"set_live", R"({"on":[true]})", kAll, false, wrong("on", "set_live", "sequence", "a boolean")},
      {"set_live", R"({"on":{}})", kAll, false, wrong("on", "set_live", "map", "a boolean")},
      {"set_band", R"({"band":true})", kNone, false, wrong("band", "set_band", "boolean `true`", "a string")},
      {"feedback_get", R"({"id":7})", kAll, false, wrong("id", "feedback_get", "integer `7`", "a string")},
      {"feedback_save", R"({"sample":"x"})", kAll, false,
       wrong("sample", "feedback_save", "string \"x\"", "struct Sample")},
      {"ov_account_get_secret", R"({"appId":false})", kNone, false,
       wrong("appId", "ov_account_get_secret", "boolean `false`", "a string")},
      {"lm_set_careful", R"({"on":0})", kAll, false, wrong("on", "lm_set_careful", "integer `0`", "a boolean")},
      {"ov_account_set_secret", R"({"appId":"orvella","value":7})", kNone, false,
       wrong("value", "ov_account_set_secret", "integer `7`", "a string")},
      // missing keys; arguments that are not an object miss every key
      {"set_live", "{}", kAll, false, missing("on", "set_live")},
      {"set_live", R"({"On":true})", kAll, false, missing("on", "set_live")},
      {"set_live", "[true]", kAll, false, missing("on", "set_live")},
      {"set_live", "null", kAll, false, missing("on", "set_live")},
      {"feedback_get", "{}", kAll, false, missing("id", "feedback_get")},
      {"feedback_delete", R"({"ID":"x"})", kAll, false, missing("id", "feedback_delete")},
      {"ov_account_set_secret", R"({"appId":"a"})", kNone, false, missing("value", "ov_account_set_secret")},
      {"ov_account_set_secret", R"({"value":"v"})", kNone, false, missing("appId", "ov_account_set_secret")},
      {"lm_set_enabled", "{}", kAll, false, missing("on", "lm_set_enabled")},
      // what a command does not take cannot spoil what it does
      {"set_live", R"({"on":false,"x":)" + deep(200) + "}", kAll, true, "null"},
      {"set_live", R"({"x":)" + deep(200) + R"(,"on":false,"y":"\ud800","z":[1e999]})", kAll, true, "null"},
      {"set_live", R"({"\udc00":1,"on":false})", kAll, true, "null"},
      {"lm_score", R"({"text":"\ud800 no model is enabled","x":)" + deep(100000) + "}", kAll, true, "null"},
      // ... but a key that is read is still refused when too deep
      {"set_live", R"({"on":)" + deep(200) + "}", kAll, false, ia("on", "set_live", "nesting too deep")},
      {"feedback_save", R"({"sample":{"a":)" + deep(127) + "}}", kAll, false,
       ia("sample", "feedback_save", "nesting too deep")},
      {"set_live", R"({"on":1e999})", kAll, false, wrong("on", "set_live", "floating point `inf`", "a boolean")},
      // bodies
      {"set_live", R"({"on":false})", kAll, true, "null"},
      {"set_band", R"({"band":"low","extra":[1]})", kNone, true, "null"},
      {"toggle_dialet", R"({"whatever":1})", kNone, true, "null"},
      {"ext_info", "{}", kExt, true,
       R"({"port":47613,"token":"tok","listening":true,"error":null,"port_taken":false,"saved":true,"save_error":null})"},
      {"lm_cancel", "{}", kLm, true, "null"},
      // the allow-list comes before the size limit and before any keyring work
      {"ov_account_get_secret", R"({"appId":"Orvella"})", kNone, false, "unknown app"},
      {"ov_account_delete_secret", R"({"appId":""})", kNone, false, "unknown app"},
      {"ov_account_set_secret", R"({"appId":"orvella ","value":")" + std::string(5000, 'v') + R"("})", kNone, false,
       "unknown app"},
      // lm_score is answered by its task, with the same texts
      {"lm_score", "{}", kAll, false, missing("text", "lm_score")},
      {"lm_score", R"({"text":1})", kAll, false, wrong("text", "lm_score", "integer `1`", "a string")},
      {"lm_score", R"({"text":"hello"})", kAll & ~kLm, false, unmanaged("lm", "lm_score")},
      {"lm_score", R"({"text":"no model is enabled, so no score"})", kAll, true, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    build_with(c.states);
    auto r = call(c.name, c.args);
    EXPECT_EQ(r->ok, c.ok);
    EXPECT_EQ(r->text, c.reply);
    app_.reset();
  }
}

TEST_F(DispatchTest, FailedArgumentsChangeNothing) {
  build_with(kAll);
  call("set_live", R"({"on":1})");
  EXPECT_TRUE(live_->load());
  call("set_live", R"({"on":false})");
  EXPECT_FALSE(live_->load());
  call("set_live", R"({"on":"true"})");
  EXPECT_FALSE(live_->load());
  call("set_live", R"({"on":true})");
  EXPECT_TRUE(live_->load());
}

TEST_F(DispatchTest, BytesPayloads) {
  build_with(kAll);
  struct {
    std::string name;
    bool ok;
    std::string reply;
  } cases[] = {
      {"set_band", false,
       ia("band", "set_band", "command set_band expected a value for key band but the IPC call used a bytes payload")},
      {"set_live", false,
       ia("on", "set_live", "command set_live expected a value for key on but the IPC call used a bytes payload")},
      {"lm_score", false,
       ia("text", "lm_score", "command lm_score expected a value for key text but the IPC call used a bytes payload")},
      {"lm_cancel", true, "null"},  // takes no arguments, so the payload is never looked at
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = backend_->invoke_raw("main", c.name);
    ASSERT_TRUE(backend_->pump_until([&] { return r->answered; }));
    EXPECT_EQ(r->ok, c.ok);
    EXPECT_EQ(r->text, c.reply);
  }
}

TEST_F(DispatchTest, EveryCommandIsRecognisedAndExtraKeysAreIgnored) {
  build_with(kAll);
  const char* names[] = {"set_live",
                         "ax_trusted",
                         "open_ax_settings",
                         "ext_info",
                         "set_band",
                         "toggle_dialet",
                         "lm_score",
                         "lm_status",
                         "lm_download",
                         "lm_download_careful",
                         "lm_cancel",
                         "lm_set_enabled",
                         "lm_set_careful",
                         "lm_remove",
                         "lm_remove_careful",
                         "feedback_save",
                         "feedback_list",
                         "feedback_get",
                         "feedback_delete",
                         "feedback_delete_all",
                         "feedback_reveal",
                         "ov_account_listen",
                         "ov_account_get_secret",
                         "ov_account_set_secret",
                         "ov_account_delete_secret",
                         "ov_account_device_name"};
  for (const char* n : names) {
    SCOPED_TRACE(n);
    auto r = call(n, R"({"zzz":1})");
    EXPECT_NE(r->text, std::string("Command ") + n + " not found");
  }
  // Each download ends with one "lm-status", and each removal sends one; wait for all
  // four so that no download thread outlives the application.
  auto lm_events = [&] {
    int n = 0;
    for (const auto& e : backend_->window("main")->events) n += e.name == "lm-status";
    return n;
  };
  ASSERT_TRUE(backend_->pump_until([&] { return lm_events() == 4; })) << lm_events();
  auto plain = call("feedback_list", "{}");
  auto extra = call("feedback_list", R"({"a":1,"b":[2]})");
  EXPECT_EQ(plain->ok, extra->ok);
  EXPECT_EQ(plain->text, extra->text);
}

TEST_F(DispatchTest, ModelCommandsReplyWithTheStatusAndAnnounceIt) {
  build_with(kAll);
  auto before = call("lm_status", "{}");
  ASSERT_TRUE(before->ok) << before->text;
  auto& lm = *app_->try_state<LmHandle>()->state;
  EXPECT_EQ(before->text, lm::lm_status_json(lm::build_lm_status(lm)));
  EXPECT_TRUE(before->text.starts_with(R"({"state":"absent","enabled":false,)")) << before->text;

  auto on = call("lm_set_enabled", R"({"on":true})");
  ASSERT_TRUE(on->ok) << on->text;
  EXPECT_TRUE(on->text.starts_with(R"({"state":"absent","enabled":true,)")) << on->text;
  EXPECT_EQ(read_file(data_ / "settings.json"), R"({"model_enabled":true,"careful_enabled":false})");
  const auto& events = backend_->window("main")->events;
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "lm-status");
  EXPECT_EQ(events.back().payload_json, on->text);

  // A settings write that fails is the command's error, with no event.
  fs::remove(data_ / "settings.json");
  fs::create_directories(data_ / "settings.json");
  const size_t n_events = events.size();
  auto careful = call("lm_set_careful", R"({"on":true})");
  EXPECT_FALSE(careful->ok);
  EXPECT_EQ(careful->text, "Could not save to " + folder_as_shown(data_) + ": Is a directory (os error 21).");
  EXPECT_EQ(backend_->window("main")->events.size(), n_events);
}

// A gate in front of the scorer: the test decides when a measurement ends.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int entered = 0;
  void pass() {
    std::unique_lock lock(mu);
    ++entered;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  // Waits (with a generous guard against a hang) until a measurement is inside.
  bool wait_entered() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(120), [&] { return entered > 0; });
  }
};

TEST_F(DispatchTest, SlowScoringBlocksNoOtherCommand) {
  auto gate = std::make_shared<Gate>();
  auto opts = std::make_shared<ShellOptions>();
  opts->score = [gate](std::shared_ptr<lm::LmState>, std::string text) -> lm::ScoreOutcome {
    gate->pass();
    if (text == "fail") return lm::ScoreError{lm::ScoreFailure::too_short, {}};
    lm::ScoreResult r;
    r.ll = -2.5f;
    r.fd = 0.25f;
    r.n = 1;
    r.ms = 12;
    r.tokens = {{0, 4, -2.5f}};
    return r;
  };
  build_with(kAll, opts);
  auto slow = invoke("lm_score", R"({"text":"some text"})");
  ASSERT_TRUE(gate->wait_entered());
  EXPECT_FALSE(slow->answered);

  // The main thread is free: other commands, from either window, answer meanwhile.
  auto band = invoke("set_band", R"({"band":"low"})");
  EXPECT_TRUE(band->answered);
  auto dialet = invoke("toggle_dialet");
  EXPECT_TRUE(dialet->answered);
  auto from_dialet = backend_->invoke("dialet", "lm_cancel", "{}");
  EXPECT_TRUE(from_dialet->answered);
  auto bad = invoke("lm_score", "{}");
  ASSERT_TRUE(backend_->pump_until([&] { return bad->answered; }));
  EXPECT_EQ(bad->text, missing("text", "lm_score"));
  EXPECT_FALSE(slow->answered);

  gate->release();
  ASSERT_TRUE(backend_->pump_until([&] { return slow->answered; }));
  EXPECT_TRUE(slow->ok);
  EXPECT_EQ(slow->text, R"({"ll":-2.5,"fd":0.25,"n":1,"ms":12,"tokens":[{"s":0,"e":4,"ll":-2.5}],"bino":null})");

  auto failed = invoke("lm_score", R"({"text":"fail"})");
  ASSERT_TRUE(backend_->pump_until([&] { return failed->answered; }));
  EXPECT_FALSE(failed->ok);
  EXPECT_EQ(failed->text, "too short");
}

// A generated fast model under "fast.gguf", and a catalog naming its size and digest.
lm::Catalog catalog_with_model(const fs::path& model) {
  fs::create_directories(model.parent_path());
  testmodels::write_model(testmodels::ModelSpec{}, model.string());
  lm::Catalog catalog = lm::default_catalog("http://127.0.0.1:9");
  catalog.fast.file = model.filename().string();
  catalog.fast.size = fs::file_size(model);
  const UniqueFd fd = open_fd(model, O_RDONLY);
  std::uint64_t length = 0;
  sha256_of_fd(fd.get(), length, catalog.fast.sha256);
  return catalog;
}

TEST_F(ShellTest, ScoresWithARealModel) {
  options_.catalog = catalog_with_model(data_ / "models" / "fast.gguf");
  start();

  const std::string text = R"({"text":"The quick brown fox jumps over the lazy dog, again and again."})";
  auto off = invoke("lm_score", text);
  ASSERT_TRUE(backend_->pump_until([&] { return off->answered; }));
  EXPECT_EQ(off->text, "null");  // not enabled yet

  ASSERT_TRUE(invoke("lm_set_enabled", R"({"on":true})")->ok);
  auto r = invoke("lm_score", text);
  ASSERT_TRUE(backend_->pump_until([&] { return r->answered; }));
  ASSERT_TRUE(r->ok) << r->text;
  auto j = nlohmann::json::parse(r->text);
  EXPECT_TRUE(r->text.starts_with(R"({"ll":)")) << r->text;
  ASSERT_TRUE(j["n"].is_number_unsigned());
  EXPECT_GE(j["n"].get<int>(), 7);
  EXPECT_EQ(j["tokens"].size(), j["n"].get<size_t>());
  EXPECT_TRUE(j["bino"].is_null());

  auto short_text = invoke("lm_score", R"({"text":"hi"})");
  ASSERT_TRUE(backend_->pump_until([&] { return short_text->answered; }));
  EXPECT_FALSE(short_text->ok);
  EXPECT_EQ(short_text->text, "too short");
}

// A model file that is not the catalog's is found soon after start, before any
// reading: the page hears it at once (it said "ready" before), and a reading
// then answers why without reading the file again or announcing anything new.
TEST_F(ShellTest, AModelFoundUnusableIsAnnouncedBeforeAnyReading) {
  lm::Catalog catalog = catalog_with_model(data_ / "models" / "fast.gguf");
  catalog.fast.sha256 = std::string(64, '0');
  options_.catalog = catalog;
  start();
  const auto& events = backend_->window("main")->events;
  const auto said_error = [&] {
    for (const auto& e : events)
      if (e.name == "lm-status" && nlohmann::json::parse(e.payload_json)["state"] == "error") return true;
    return false;
  };
  ASSERT_TRUE(backend_->pump_until(said_error));
  auto status = invoke("lm_status");
  ASSERT_TRUE(backend_->pump_until([&] { return status->answered; }));
  const auto s = nlohmann::json::parse(status->text);
  EXPECT_EQ(s["state"], "error");
  EXPECT_EQ(s["error"], "The model file is damaged. Download it again to use the local model.");

  ASSERT_TRUE(invoke("lm_set_enabled", R"({"on":true})")->ok);
  const size_t before = events.size();
  auto r = invoke("lm_score", R"({"text":"The quick brown fox jumps over the lazy dog, again and again."})");
  ASSERT_TRUE(backend_->pump_until([&] { return r->answered; }));
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->text, std::string("load: ") + lm::CHECKSUM_MISMATCH);
  backend_->pump();
  EXPECT_EQ(events.size(), before) << "nothing new to announce";
}

// A sample the disk refuses: the reply names the folder and says why in words.
TEST_F(DispatchTest, RefusedSampleSavesNameTheFolder) {
  test_support::Mounts mounts;
  std::string why;
  if (!mounts.ready(why)) GTEST_SKIP() << why;
  build_with(kAll);
  const std::string sample =
      R"({"sample":{"source":"Notes","reading":"low","correction":"high","text":"Some text.","scorer":"style","flags":[]}})";
  const std::string folder = folder_as_shown(data_ / "feedback");
  ASSERT_TRUE(mounts.read_only(data_));
  auto refused = call("feedback_save", sample);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->text, "Could not save to " + folder + ": the folder is read-only.");
}

// Deletes the disk refuses: said the same way, with their own lead.
TEST_F(DispatchTest, RefusedSampleDeletesNameTheFolder) {
  test_support::Mounts mounts;
  std::string why;
  if (!mounts.ready(why)) GTEST_SKIP() << why;
  build_with(kAll);
  auto saved = call(
      "feedback_save",
      R"({"sample":{"source":"Notes","reading":"low","correction":"high","text":"Some text.","scorer":"style","flags":[]}})");
  ASSERT_TRUE(saved->ok) << saved->text;
  ASSERT_TRUE(mounts.read_only(data_));
  const std::string said =
      "Could not delete from " + folder_as_shown(data_ / "feedback") + ": the folder is read-only.";
  auto one = call("feedback_delete", R"({"id":)" + saved->text + "}");
  EXPECT_FALSE(one->ok);
  EXPECT_EQ(one->text, said);
  auto all = call("feedback_delete_all", "{}");
  EXPECT_FALSE(all->ok);
  EXPECT_EQ(all->text, said);
}

TEST_F(DispatchTest, FullDiskSampleSavesNameTheFolder) {
  test_support::Mounts mounts;
  std::string why;
  if (!mounts.ready(why)) GTEST_SKIP() << why;
  build_with(kAll);
  const std::string sample =
      R"({"sample":{"source":"Notes","reading":"low","correction":"high","text":"Some text.","scorer":"style","flags":[]}})";
  ASSERT_TRUE(mounts.full(data_, {"feedback"}));
  auto refused = call("feedback_save", sample);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->text, "Could not save to " + folder_as_shown(data_ / "feedback") + ": the disk is full.");
}

TEST_F(DispatchTest, AccountReceiverAndDeviceNameAnswer) {
  build_with(kNone);
  auto name = call("ov_account_device_name", "{}");
  ASSERT_TRUE(name->ok) << name->text;
  const auto parsed = nlohmann::json::parse(name->text);
  ASSERT_TRUE(parsed.is_string());
  EXPECT_FALSE(parsed.get<std::string>().empty());

  auto listen = call("ov_account_listen", "{}");
  ASSERT_TRUE(listen->ok) << listen->text;
  const int port = std::stoi(listen->text);
  ASSERT_GT(port, 0);
  // The browser's redirect, over a plain loopback socket.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string req = "GET /callback?state=s&code=c HTTP/1.1\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  char buf[64];
  EXPECT_GT(::recv(fd, buf, sizeof buf, 0), 0);
  ::close(fd);
  auto callbacks = [&] {
    std::vector<std::string> out;
    for (const auto& e : backend_->window("main")->events)
      if (e.name == "ov-account-callback") out.push_back(e.payload_json);
    return out;
  };
  ASSERT_TRUE(backend_->pump_until([&] { return !callbacks().empty(); }));
  EXPECT_EQ(callbacks(), std::vector<std::string>{R"({"code":"c","port":)" + listen->text + R"(,"state":"s"})"});
}

// The end of the program meets a reading under way: it stops the reading inside
// llama.cpp, waits for it and frees the loaded model.
TEST_F(ShellTest, EndingStopsTheReadingUnderWayAndFreesTheModels) {
  using namespace std::chrono_literals;
  options_.catalog = catalog_with_model(data_ / "models" / "fast.gguf");
  auto entered = std::make_shared<std::atomic<bool>>(false);
  options_.score = [entered](std::shared_ptr<lm::LmState> lm, std::string text) {
    if (text.starts_with("Held")) {
      entered->store(true);
      // Keeps the reading going until the program ends, so the end meets it.
      for (int i = 0; i < 120000 && !lm::model_work_stopped(); ++i) std::this_thread::sleep_for(1ms);
    }
    return lm::score_text(std::move(lm), std::move(text));
  };
  start();
  struct Resume {
    ~Resume() { lm::stop_model_work(false); }
  } resume;

  ASSERT_TRUE(invoke("lm_set_enabled", R"({"on":true})")->ok);
  auto first = invoke("lm_score", R"({"text":"The quick brown fox jumps over the lazy dog, again and again."})");
  ASSERT_TRUE(backend_->pump_until([&] { return first->answered; }));
  ASSERT_TRUE(first->ok) << first->text;
  std::weak_ptr<llama_model> loaded = *app_->try_state<LmHandle>()->state->fast_model.lock();
  ASSERT_FALSE(loaded.expired());

  auto held = invoke("lm_score", R"({"text":"Held back: the quick brown fox jumps over the lazy dog."})");
  for (int i = 0; i < 120000 && !entered->load(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(entered->load());
  app_->exit(0);
  end_model_work(*app_);
  EXPECT_TRUE(loaded.expired()) << "the model is still loaded";
  ASSERT_TRUE(backend_->pump_until([&] { return held->answered; }));
  EXPECT_FALSE(held->ok);
  EXPECT_EQ(held->text, "decode: Decode Error 2: Aborted");
}

}  // namespace
}  // namespace orv::app::testing
