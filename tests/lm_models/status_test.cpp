// The model status: exact JSON and the state rules over flags, files and errors.
#include <gtest/gtest.h>

#include "lm/enable.h"
#include "lm/model.h"
#include "lm/model_hooks.h"
#include "lm/status.h"
#include "lm/verify.h"
#include "support.h"

namespace orv::lm {
namespace {

using lmtest::TempDir;
using lmtest::write_file;
namespace fs = std::filesystem;

Catalog small_catalog() {
  return Catalog{
      .fast = {"fast.gguf", "https://hub.test/fast.gguf", std::string(64, 'a'), 10},
      .careful_instruct = {"instruct.gguf", "https://hub.test/instruct.gguf", std::string(64, 'b'), 20},
      .careful_base = {"Base.gguf", "https://hub.test/Base.gguf", std::string(64, 'c'), 30},
  };
}

TEST(LmStatusJson, FreshInstallWithTheRealCatalog) {
  auto state = std::make_shared<LmState>("/nonexistent-orv/models", Settings{}, default_catalog("https://hub.example"));
  EXPECT_EQ(
      lm_status_json(lm_status(state)),
      R"j({"state":"absent","enabled":false,"downloaded":0,"total":675710816,"error":null,)j"
      R"j("name":"Qwen2.5-0.5B-Instruct (Q8_0 GGUF)","license":"Apache-2.0",)j"
      R"j("url":"https://hub.example/Qwen/Qwen2.5-0.5B-Instruct-GGUF/resolve/main/qwen2.5-0.5b-instruct-q8_0.gguf",)j"
      R"j("bytes":675710816,"path":"/nonexistent-orv/models/qwen2.5-0.5b-instruct-q8_0.gguf",)j"
      R"j("careful":{"state":"absent","enabled":false,"downloaded":0,"total":2736918112,"error":null,)j"
      R"j("name":"Qwen2.5-1.5B base + Instruct (Q6_K GGUF)","license":"Apache-2.0","bytes":2736918112,)j"
      R"j("sources":["https://hub.example/Qwen/Qwen2.5-1.5B-Instruct-GGUF/resolve/main/qwen2.5-1.5b-instruct-q6_k.gguf",)j"
      R"j("https://hub.example/QuantFactory/Qwen2.5-1.5B-GGUF/resolve/main/Qwen2.5-1.5B.Q6_K.gguf"]}})j");
}

TEST(LmStatusJson, FieldsErrorsEscapesAndPathBytes) {
  // A models directory whose name is not valid UTF-8: the path shows U+FFFD.
  LmState state(std::string("/tmp/a\xff"
                            "b\xe2\x82/models"),
                Settings{true, false}, small_catalog());
  {
    auto f = state.status_fields.lock();
    f->part(Part::fast).downloading = true;
    f->part(Part::fast).downloaded = 7;
    f->part(Part::careful).downloaded = 25;
    f->part(Part::careful).error = "Download failed: \"x\"\n\x01";
  }
  EXPECT_EQ(
      lm_status_json(build_lm_status(state)),
      R"j({"state":"downloading","enabled":true,"downloaded":7,"total":10,"error":null,)j"
      R"j("name":"Qwen2.5-0.5B-Instruct (Q8_0 GGUF)","license":"Apache-2.0","url":"https://hub.test/fast.gguf",)j"
      "\"bytes\":10,\"path\":\"/tmp/a\xEF\xBF\xBD"
      "b\xEF\xBF\xBD/models/fast.gguf\","
      R"j("careful":{"state":"error","enabled":false,"downloaded":25,"total":50,)j"
      R"j("error":"Download failed: \"x\"\n\u0001","name":"Qwen2.5-1.5B base + Instruct (Q6_K GGUF)",)j"
      R"j("license":"Apache-2.0","bytes":50,"sources":["https://hub.test/instruct.gguf","https://hub.test/Base.gguf"]}})j");
}

// A model path that is not UTF-8 reads the same in a load error as in the status:
// each ill-formed run is one U+FFFD (a cut-off sequence too, not one per byte).
TEST(LmStatusJson, PathBytesReadAsInTheLoadError) {
  const struct {
    std::string bad, shown;
  } cases[] = {
      {"\xff", "\xEF\xBF\xBD"},
      {"\xe2\x82", "\xEF\xBF\xBD"},
      {"\xf0\x9f\x98", "\xEF\xBF\xBD"},
      {"\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    LmState state(fs::path("/nonexistent-orv/a" + c.bad + "b/models"), Settings{}, small_catalog());
    const std::string path = build_lm_status(state).path;
    EXPECT_EQ(path, "/nonexistent-orv/a" + c.shown + "b/models/fast.gguf");
    auto r = load_model_file(state.model_path(state.catalog.fast));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "failed to convert path " + path + " to str");
  }
}

// Files in the models directory, by catalog entry.
enum Files : unsigned { none = 0, fast = 1, instruct = 2, base = 4, fast_long = 8 };

struct StateCase {
  const char* name;
  bool downloading;  // both parts
  unsigned files;
  bool errors;  // both parts have a stored error
  const char* fast_state;
  const char* careful_state;
  bool fast_fault = false;  // the fast file is there but cannot be used: its error says why
  bool checked = true;      // the files there were checked and found usable
};
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class LmStatusStates : public ::testing::TestWithParam<StateCase> {};

TEST_P(LmStatusStates, FollowTheRules) {
  const StateCase& c = GetParam();
  TempDir dir;
  const auto models = dir.path() / "models";
  const Catalog cat = small_catalog();
  if (c.files & fast) write_file(models / cat.fast.file, std::string(cat.fast.size, 'x'));
  if (c.files & fast_long) write_file(models / cat.fast.file, std::string(cat.fast.size + 1, 'x'));
  if (c.files & instruct) write_file(models / cat.careful_instruct.file, std::string(cat.careful_instruct.size, 'x'));
  if (c.files & base) write_file(models / cat.careful_base.file, std::string(cat.careful_base.size, 'x'));

  LmState state(models, Settings{}, cat);
  if (c.checked)
    for (const ModelSource* source : {&cat.fast, &cat.careful_instruct, &cat.careful_base})
      if (file_identity(models / source->file)) lmtest::keep_verdict(state, *source);
  {
    auto f = state.status_fields.lock();
    f->part(Part::fast).downloading = f->part(Part::careful).downloading = c.downloading;
    if (c.errors) {
      f->part(Part::fast).error = "Download cancelled.";
      f->part(Part::careful).error = "Download interrupted: x";
    }
  }
  const LmStatus s = build_lm_status(state);
  EXPECT_EQ(s.state, c.fast_state);
  EXPECT_EQ(s.careful.state, c.careful_state);
  // A stored error is shown whatever the state.
  EXPECT_EQ(s.error.has_value(), c.errors || c.fast_fault);
  EXPECT_EQ(s.careful.error.has_value(), c.errors);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LmStatusStates,
    ::testing::Values(
        StateCase{"nothing", false, none, false, "absent", "absent"},
        StateCase{"errors_only", false, none, true, "error", "error"},
        StateCase{"present", false, fast | instruct | base, false, "ready", "ready"},
        StateCase{"present_outranks_error", false, fast | instruct | base, true, "ready", "ready"},
        StateCase{"present_unchecked", false, fast | instruct | base, false, "checking", "checking", false, false},
        StateCase{"unchecked_keeps_error", false, fast | instruct | base, true, "checking", "checking", false, false},
        StateCase{"downloading_outranks_all", true, fast | instruct | base, true, "downloading", "downloading"},
        StateCase{"downloading", true, none, false, "downloading", "downloading"},
        StateCase{"only_instruct_with_error", false, instruct, true, "error", "error"},
        StateCase{"only_base", false, base, false, "absent", "absent"},
        StateCase{"wrong_size_says_so", false, fast_long, false, "error", "absent", true},
        StateCase{"wrong_size_with_error", false, fast_long | instruct, true, "error", "error"}),
    [](const auto& info) { return std::string(info.param.name); });

// A model file that is there but cannot be used is never "ready" and never a bare
// "absent": the status says what is wrong and that a download mends it.
TEST(LmStatusFaults, PartialDamagedAndUnusableFilesSayWhy) {
  TempDir dir;
  const auto models = dir.path() / "models";
  Catalog cat = small_catalog();
  cat.fast.size = 675710816;
  LmState state(models, Settings{true, true}, cat);
  const auto fast_file = models / cat.fast.file;

  // A download cut short, or a file grown: sparse files of the sizes.
  fs::create_directories(models);
  fs::resize_file((write_file(fast_file, ""), fast_file), 300000000);
  LmStatus s = build_lm_status(state);
  EXPECT_EQ(s.state, "error");
  EXPECT_EQ(s.error, "The model file is incomplete: 300 MB of 676 MB. Download it again to use the local model.");
  fs::resize_file(fast_file, 675710817);
  EXPECT_EQ(build_lm_status(state).error,
            "The model file is 675710817 bytes instead of 675710816 bytes. Download it again to use the local model.");

  // The right size, found unusable before its use: an error while it stays as it was.
  fs::resize_file(fast_file, 675710816);
  state.status_fields.lock()->part(Part::fast).error =
      "Download cancelled.";  // an older word: the file's fault holds now
  const struct {
    FileFault fault;
    const char* detail;
    const char* said;
  } faults[] = {
      {FileFault::checksum, "", "The model file is damaged. Download it again to use the local model."},
      {FileFault::unreadable, "Input/output error (os error 5)",
       "The model file cannot be read: Input/output error (os error 5). Download it again to use the local model."},
      {FileFault::load, "null result from llama cpp",
       "The model file could not be loaded: null result from llama cpp. Download it again to use the local model."},
  };
  for (const auto& f : faults) {
    lmtest::keep_verdict(state, cat.fast, f.fault, f.detail);
    s = build_lm_status(state);
    EXPECT_EQ(s.state, "error");
    EXPECT_EQ(s.error, f.said);
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.downloaded, s.total) << "the whole file is there: the dialog offers its removal";
  }
  fs::last_write_time(fast_file, fs::last_write_time(fast_file) + std::chrono::seconds(5));
  s = build_lm_status(state);
  EXPECT_EQ(s.state, "checking") << "changed since: checked again";
  EXPECT_EQ(s.error, "Download cancelled.");

  // The careful pair: either file's fault is the pair's.
  write_file(models / cat.careful_instruct.file, std::string(cat.careful_instruct.size, 'x'));
  write_file(models / cat.careful_base.file, std::string(cat.careful_base.size - 1, 'x'));
  s = build_lm_status(state);
  EXPECT_EQ(s.careful.state, "error");
  EXPECT_EQ(
      s.careful.error,
      "A careful-check model file is incomplete: 29 bytes of 30 bytes. Download the careful check again to use it.");
  write_file(models / cat.careful_base.file, std::string(cat.careful_base.size, 'x'));
  lmtest::keep_verdict(state, cat.careful_base);
  lmtest::keep_verdict(state, cat.careful_instruct, FileFault::checksum);
  s = build_lm_status(state);
  EXPECT_EQ(s.careful.state, "error");
  EXPECT_EQ(s.careful.error, "A careful-check model file is damaged. Download the careful check again to use it.");
  EXPECT_EQ(s.careful.downloaded, s.careful.total);
}

// Files nobody has checked (put in place by hand) are checked by the checker on
// a thread of its own, at start and whenever a status finds one: the status says
// "checking" until then, and the verdict is announced before any reading needs it.
class FileChecker : public ::testing::Test {
 protected:
  void SetUp() override {
    cat.fast = {"fast.gguf", "https://hub.test/fast.gguf", lmtest::sha256_hex(good), good.size()};
    state = std::make_shared<LmState>(models, Settings{true, false}, cat);
  }
  // The first event whose fast part is no longer being checked.
  nlohmann::json verdict_event() {
    auto ev = events->wait_for([](const nlohmann::json& e) { return e["state"] != "checking"; });
    if (!ev) {
      ADD_FAILURE() << "no verdict announced within 10 s";
      return {{"state", "timeout"}, {"error", nullptr}};
    }
    return *ev;
  }

  TempDir dir;
  fs::path models = dir.path() / "models";
  const std::string good = lmtest::random_bytes(300000, 9);
  const std::string damaged = std::string(good.size(), '\0');
  Catalog cat = small_catalog();
  std::shared_ptr<LmState> state;
  std::shared_ptr<lmtest::RecordingEvents> events = std::make_shared<lmtest::RecordingEvents>();
};

TEST_F(FileChecker, AFileFoundAtStartIsCheckedAndItsVerdictAnnounced) {
  const struct {
    const char* name;
    std::string bytes;
    const char* state;
    const char* error;
  } cases[] = {
      {"the catalog's bytes", good, "ready", nullptr},
      {"zero-filled", damaged, "error", "The model file is damaged. Download it again to use the local model."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(models);
    write_file(models / cat.fast.file, c.bytes);
    state = std::make_shared<LmState>(models, Settings{true, false}, cat);
    events = std::make_shared<lmtest::RecordingEvents>();
    EXPECT_EQ(build_lm_status(*state).state, "checking") << "nobody checked it yet";

    const auto reads = model_check_count();
    start_file_checks(state, events);
    const auto ev = verdict_event();
    EXPECT_EQ(ev["state"], c.state);
    EXPECT_EQ(ev["error"], c.error ? nlohmann::json(c.error) : nlohmann::json(nullptr));
    EXPECT_EQ(ev["downloaded"], ev["total"]) << "the whole file is there";
    EXPECT_EQ(lm_status_json(build_lm_status(*state)), events->raw().back());
    EXPECT_EQ(model_check_count(), reads + 1);

    // The next start: the record vouches for a good file, which is not read again;
    // a damaged one is read again (nothing vouches for it).
    state = std::make_shared<LmState>(models, Settings{true, false}, cat);
    events = std::make_shared<lmtest::RecordingEvents>();
    start_file_checks(state, events);
    EXPECT_EQ(verdict_event()["state"], c.state);
    EXPECT_EQ(model_check_count(), reads + (c.error ? 2 : 1));
  }
}

TEST_F(FileChecker, AFilePutInPlaceOrChangedWhileRunningIsCheckedWhenTheStatusIsAsked) {
  start_file_checks(state, events);
  EXPECT_EQ(build_lm_status(*state).state, "absent");

  // Zeros of the catalog size, put there by hand.
  write_file(models / cat.fast.file, damaged);
  EXPECT_EQ(build_lm_status(*state).state, "checking");
  auto ev = verdict_event();
  EXPECT_EQ(ev["state"], "error");
  EXPECT_EQ(ev["error"], "The model file is damaged. Download it again to use the local model.");

  // A good copy written over it: checked anew.
  write_file(models / cat.fast.file, good);
  fs::last_write_time(models / cat.fast.file, fs::last_write_time(models / cat.fast.file) + std::chrono::seconds(5));
  const size_t seen = events->raw().size();
  EXPECT_EQ(build_lm_status(*state).state, "checking");
  ASSERT_TRUE(events->wait_for([](const nlohmann::json& e) { return e["state"] == "ready"; }));
  EXPECT_GT(events->raw().size(), seen);
  EXPECT_EQ(build_lm_status(*state).state, "ready");
}

// A file that cannot be used is removed like any other: the status says it is
// all there (so the dialog offers the removal), and after it the part is absent.
TEST_F(FileChecker, AnUnusableFileIsRemoved) {
  write_file(models / cat.fast.file, damaged);
  start_file_checks(state, events);
  ASSERT_EQ(verdict_event()["state"], "error");
  const LmStatus before = build_lm_status(*state);
  EXPECT_EQ(before.downloaded, before.total);

  auto removed = lm_remove(state, events, Part::fast);
  ASSERT_TRUE(removed.ok()) << removed.error().message;
  EXPECT_EQ(removed.value().state, "absent");
  EXPECT_EQ(removed.value().error, std::nullopt);
  EXPECT_FALSE(removed.value().enabled);
  EXPECT_FALSE(fs::exists(models / cat.fast.file));
  EXPECT_EQ(events->raw().back(), lm_status_json(removed.value()));
}

}  // namespace
}  // namespace orv::lm
