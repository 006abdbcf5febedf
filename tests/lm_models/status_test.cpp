// The model status: exact JSON and the state rules over flags, files and errors.
#include <gtest/gtest.h>

#include "lm/model.h"
#include "lm/status.h"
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
    f->fast_downloading = true;
    f->downloaded = {7, 25};
    f->careful_error = "Download failed: \"x\"\n\x01";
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
    EXPECT_EQ(r.error(), "failed to convert path " + path + " to str");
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
  {
    auto f = state.status_fields.lock();
    f->fast_downloading = f->careful_downloading = c.downloading;
    if (c.errors) {
      f->fast_error = "Download cancelled.";
      f->careful_error = "Download interrupted: x";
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
    ::testing::Values(StateCase{"nothing", false, none, false, "absent", "absent"},
                      StateCase{"errors_only", false, none, true, "error", "error"},
                      StateCase{"present", false, fast | instruct | base, false, "ready", "ready"},
                      StateCase{"present_outranks_error", false, fast | instruct | base, true, "ready", "ready"},
                      StateCase{"downloading_outranks_all", true, fast | instruct | base, true, "downloading",
                                "downloading"},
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
  {
    auto f = state.status_fields.lock();
    f->fast_error = "Download cancelled.";  // an older word: the file's fault is what holds now
    f->unusable[cat.fast.file] = {*file_identity(fast_file), "null result from llama cpp"};
  }
  s = build_lm_status(state);
  EXPECT_EQ(s.state, "error");
  EXPECT_EQ(s.error,
            "The model file cannot be used (null result from llama cpp). Download it again to use the local model.");
  EXPECT_TRUE(s.enabled);
  fs::last_write_time(fast_file, fs::last_write_time(fast_file) + std::chrono::seconds(5));
  s = build_lm_status(state);
  EXPECT_EQ(s.state, "ready") << "changed since: tried again at its next use";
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
  state.status_fields.lock()->unusable[cat.careful_instruct.file] = {
      *file_identity(models / cat.careful_instruct.file), "the model file does not match its expected checksum"};
  s = build_lm_status(state);
  EXPECT_EQ(s.careful.state, "error");
  EXPECT_EQ(s.careful.error,
            "A careful-check model file cannot be used (the model file does not match its expected checksum). "
            "Download the careful check again to use it.");
}

}  // namespace
}  // namespace orv::lm
