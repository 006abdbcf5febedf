/*
 * Tests how model settings are read from and written to disk, when a model file counts as present,
 * the built-in catalog entries, and the state a fresh LmState starts in. Each settings case writes
 * its bytes into a temporary directory, calls read_settings on that path and compares the returned
 * pair with the expected flags. Files the reader rejects, or cannot open, read as both flags
 * false.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "lm/state.h"
#include "lm_test_util.h"
#include "support/json_number_cases.h"

namespace orv::lm {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Truncating makes each write replace the previous case's bytes completely, and binary mode keeps
// bytes such as the byte order mark and carriage returns exactly as given.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One settings input: name labels a failed expectation, and expected is the pair read_settings
// must return for text.
struct SettingsCase {
  const char* name;
  std::string text;
  Settings expected;
};

TEST(ReadSettings, ReadsOnlyWellFormedFiles) {
  // A missing known key reads as false, but a known key holding anything other than a boolean
  // rejects the whole file, so the other flag is lost too, as in the "string value" case.
  const Settings off{false, false};
  // An array of one or two booleans is read by position, model flag then careful flag; arrays of
  // zero or three entries are rejected. A known key repeated, even when spelled with an escape,
  // rejects the file, while a repeated unknown key does not. Around the value only space, tab, CR
  // and LF may appear. Unknown values need only be well-formed, so out-of-range numbers, lone
  // surrogates and 200-deep nesting pass there but not under a known key.
  const SettingsCase cases[] = {
      {"written form", R"({"model_enabled":true,"careful_enabled":false})", {true, false}},
      {"both on", R"({"model_enabled":true,"careful_enabled":true})", {true, true}},
      {"missing key reads false", R"({"model_enabled":true})", {true, false}},
      {"string value", R"({"model_enabled":true,"careful_enabled":"yes"})", off},
      {"null value", R"({"model_enabled":null})", off},
      {"number value", R"({"model_enabled":1})", off},
      {"duplicate key", R"({"model_enabled":true,"model_enabled":true})", off},
      {"escaped duplicate key", R"({"model_enabled":true,"model\u005fenabled":false})", off},
      {"escaped key alone", R"({"careful\u005fenabled":true})", {false, true}},
      {"other keys skipped", R"({"careful_enabled":true,"other":{"list":[1,2]}})", {false, true}},
      {"other key repeated", R"({"x":1,"x":[null],"model_enabled":true})", {true, false}},
      {"trailing line feed", "{\"model_enabled\":true,\"careful_enabled\":false}\n", {true, false}},
      {"surrounding white space", " \t\r\n{\"careful_enabled\":true} \r\n\t", {false, true}},
      {"trailing text", R"({"model_enabled":true,"careful_enabled":false}x)", off},
      {"two values", R"({"model_enabled":true}{})", off},
      {"empty file", "", off},
      {"white space only", " \n", off},
      {"byte order mark", "\xEF\xBB\xBF{\"model_enabled\":true,\"careful_enabled\":true}", off},
      {"array of one", "[true]", {true, false}},
      {"array of two", "[false,true]", {false, true}},
      {"empty array", "[]", off},
      {"array of three", "[true,true,true]", off},
      {"array with a string", "[true,\"x\"]", off},
      {"top-level true", "true", off},
      {"top-level null", "null", off},
      {"top-level string", "\"model_enabled\"", off},
      {"cut short", R"({"model_enabled":true,"careful_enab)", off},
      {"form feed is not white space", "\f{\"model_enabled\":true}", off},
      // An unknown key's value only has to be well-formed.
      {"unknown number beyond double range", R"({"x":1e999,"model_enabled":true})", {true, false}},
      {"unknown numbers out of range in a list",
       R"({"x":[-1e999,1e-999,1e400],"careful_enabled":true})",
       {false, true}},
      {"unknown lone surrogate escapes", R"({"x":"\ud800","y":["\udfff\ud800x"],"model_enabled":true})", {true, false}},
      {"lone surrogate in an unknown key's name", R"({"\udc00":1,"careful_enabled":true})", {false, true}},
      {"unknown value nested 200 deep",
       "{\"x\":" + std::string(200, '[') + std::string(200, ']') + ",\"model_enabled\":true}",
       {true, false}},
      {"unknown value badly formed", R"({"x":[1,],"model_enabled":true})", off},
      {"unknown string with a cut escape", R"({"x":"\ud80","model_enabled":true})", off},
      {"known key beyond double range", R"({"model_enabled":1e999})", off},
      {"known key nested 200 deep", "{\"model_enabled\":" + std::string(200, '[') + std::string(200, ']') + "}", off},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // Every case reuses one path; write_file truncates, so no bytes carry over from a longer
    // earlier case.
    const fs::path path = dir / "settings.json";
    write_file(path, c.text);
    EXPECT_EQ(read_settings(path), c.expected) << c.name;
  }
}

// A number beyond double range in an unknown key is fine only when it is a number:
// a file that is not JSON reads as both off.
TEST(ReadSettings, OutOfRangeNumbersMustBeJson) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  // c.json tells whether the case's text is JSON number grammar. Valid text must leave the two
  // known flags readable as {true, false}, and anything else rejects the whole file. Messages are
  // cut to 60 characters so long numbers stay readable.
  for (const auto& c : orv::test_support::out_of_range_number_cases()) {
    // The number is the last value, after both known keys, so only its own well-formedness decides
    // the outcome.
    write_file(path, R"({"model_enabled":true,"careful_enabled":false,"x":)" + c.text + "}");
    const Settings expected = c.json ? Settings{true, false} : Settings{};
    EXPECT_EQ(read_settings(path), expected) << c.text.substr(0, 60);
  }
}

TEST(ReadSettings, UnreadableFilesReadAsOff) {
  TempDir dir;
  // Three ways to fail are set up: a path that does not exist, a directory where the file should
  // be, and a path whose parent is a regular file.
  fs::create_directory(dir / "a-directory");
  write_file(dir / "plain", "{}");
  EXPECT_EQ(read_settings(dir / "missing.json"), Settings{});
  EXPECT_EQ(read_settings(dir / "a-directory"), Settings{});
  EXPECT_EQ(read_settings(dir / "plain" / "settings.json"), Settings{});  // ENOTDIR
  // A named pipe without a writer: neither opening nor reading may wait for one.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // If opening or reading waited for a writer, this call would hang the test instead of failing
  // it.
  EXPECT_EQ(read_settings(dir / "fifo"), Settings{});
}

TEST(SettingsJson, ExactBytesAndRoundTrip) {
  // The written form has no spaces and no trailing newline, and the model key comes before the
  // careful key; the loop then checks all four flag pairs survive a write and a read.
  EXPECT_EQ(settings_json(true, false), R"({"model_enabled":true,"careful_enabled":false})");
  EXPECT_EQ(settings_json(false, true), R"({"model_enabled":false,"careful_enabled":true})");
  EXPECT_EQ(settings_json(false, false), R"({"model_enabled":false,"careful_enabled":false})");
  TempDir dir;
  for (bool m : {false, true})
    for (bool c : {false, true}) {
      write_file(dir / "settings.json", settings_json(m, c));
      EXPECT_EQ(read_settings(dir / "settings.json"), (Settings{m, c}));
    }
}

TEST(IsPresent, ExactSizeOnlyAndLinksFollowed) {
  TempDir dir;
  const ModelSource source{"model.gguf", "https://hub.invalid/model.gguf", std::string(64, '0'), 1000};
  EXPECT_FALSE(is_present(dir.path(), source)) << "missing";
  // Sizes one below, one above and zero all fail, so only a size exactly equal to the source's
  // counts.
  for (std::uint64_t size : {999u, 1001u, 0u}) {
    write_file(dir / "model.gguf", std::string(size, 'x'));
    EXPECT_FALSE(is_present(dir.path(), source)) << size;
  }
  // The content is not checked: any 1000 bytes count.
  write_file(dir / "model.gguf", std::string(1000, 'x'));
  EXPECT_TRUE(is_present(dir.path(), source));

  fs::create_directory(dir / "linked");
  // The link sits in another directory and names the real file, so is_present judges the target's
  // size; once the target is removed the link dangles and reads as missing.
  fs::create_symlink(dir / "model.gguf", dir / "linked" / "model.gguf");
  EXPECT_TRUE(is_present(dir / "linked", source));
  fs::remove(dir / "model.gguf");
  EXPECT_FALSE(is_present(dir / "linked", source)) << "dangling link";
}

TEST(Catalog, DefaultEntries) {
  // Each URL is the given base joined to a repository path and the file name, for example the base
  // plus "/Qwen/Qwen2.5-0.5B-Instruct-GGUF/resolve/main/" and the fast file.
  const Catalog c = default_catalog("https://hub.example");
  EXPECT_EQ(c.fast.file, "qwen2.5-0.5b-instruct-q8_0.gguf");
  EXPECT_EQ(c.fast.url,
            "https://hub.example/Qwen/Qwen2.5-0.5B-Instruct-GGUF/resolve/main/qwen2.5-0.5b-instruct-q8_0.gguf");
  EXPECT_EQ(c.fast.size, 675710816u);
  EXPECT_EQ(c.careful_instruct.file, "qwen2.5-1.5b-instruct-q6_k.gguf");
  EXPECT_EQ(c.careful_instruct.url,
            "https://hub.example/Qwen/Qwen2.5-1.5B-Instruct-GGUF/resolve/main/qwen2.5-1.5b-instruct-q6_k.gguf");
  EXPECT_EQ(c.careful_base.file, "Qwen2.5-1.5B.Q6_K.gguf");
  EXPECT_EQ(c.careful_base.url,
            "https://hub.example/QuantFactory/Qwen2.5-1.5B-GGUF/resolve/main/Qwen2.5-1.5B.Q6_K.gguf");
  // Only the sum of the two careful sizes is fixed here, not each size alone.
  EXPECT_EQ(c.careful_base.size + c.careful_instruct.size, 2736918112u);
  EXPECT_EQ(c.careful_base.sha256, "8a1b5340fcbe775131ee27f681c05542c5942f7f9e8aa61b4755726459927a6e");
}

TEST(LmStateTest, StartsFromSettings) {
  // The settings file sits beside the models directory: "/data/dir/models" gives
  // "/data/dir/settings.json". With no catalog passed, the fast model's path uses the default
  // catalog's file name, and the status fields start from the settings flags with no download,
  // error or downloaded bytes.
  LmState state("/data/dir/models", Settings{true, false});
  EXPECT_EQ(state.settings_path(), fs::path("/data/dir/settings.json"));
  EXPECT_EQ(state.model_path(state.catalog.fast), fs::path("/data/dir/models/qwen2.5-0.5b-instruct-q8_0.gguf"));
  EXPECT_FALSE(state.cancel_requested.load());
  auto fields = state.status_fields.lock();
  EXPECT_TRUE(fields->part(Part::fast).enabled);
  EXPECT_FALSE(fields->part(Part::careful).enabled);
  EXPECT_FALSE(fields->part(Part::fast).downloading || fields->part(Part::careful).downloading);
  EXPECT_FALSE(fields->part(Part::fast).error || fields->part(Part::careful).error);
  EXPECT_EQ(fields->part(Part::fast).downloaded + fields->part(Part::careful).downloaded, 0u);
}

}  // namespace
}  // namespace orv::lm
