// The saved-samples journal: the record rules, the file rules and the six bodies.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <regex>

#include "samples_fixture.h"

namespace orv::samples::testing {
namespace {

// One row of the record table: an input and the single text it must yield, which is the re-written
// sample when the reader accepts it and the error message when it refuses.
struct ReadCase {
  std::string json;
  std::string expect;  // the written sample, or the refusal's reason
};

// Object and array forms both go through sample_from_json, and its refusal texts are checked word
// for word. The four required fields are source, reading, correction and text; id, ts, flags and
// scorer fall back to "", 0, null and "" when absent.
TEST(SampleRecord, ReadsObjectsAndArraysAndRefusesWithTheReadersTexts) {
  // The four required fields, so that each refusing row only adds the field it is about.
  const std::string base = R"("source":"s","reading":"high","correction":"low","text":"t")";
  // How a sample holding only the required fields writes back: the defaults appear in the fixed
  // field order id, ts, source, reading, correction, text, flags, scorer.
  const std::string plain =
      R"({"id":"","ts":0,"source":"s","reading":"high","correction":"low","text":"t","flags":null,"scorer":""})";
  // ts accepts 18446744073709551615 (UINT64_MAX); one more is read as a floating point number and
  // refused, as are negatives, fractions and exponents. Arrays of six to eight elements are read
  // positionally; five and nine are refused.
  const ReadCase cases[] = {
      // any key order; unknown keys dropped with their values; defaults for the rest
      {R"({"text":"t","zzz":[1,{"a":2}],"correction":"low","reading":"high","source":"s"})", plain},
      // bands are not checked when reading
      {R"({"source":"s","reading":"Low","correction":"","text":"t"})",
       R"({"id":"","ts":0,"source":"s","reading":"Low","correction":"","text":"t","flags":null,"scorer":""})"},
      {"{" + base + R"(,"ts":18446744073709551615,"id":"x","scorer":"m"})",
       R"({"id":"x","ts":18446744073709551615,"source":"s","reading":"high","correction":"low","text":"t","flags":null,"scorer":"m"})"},
      // the first missing of the four, in table order
      {R"({"text":"t"})", "missing field `source`"},
      {R"({"source":"s","reading":"low","correction":"low"})", "missing field `text`"},
      {"{" + base + R"(,"id":5})", "invalid type: integer `5`, expected a string"},
      {"{" + base + R"(,"scorer":null})", "invalid type: null, expected a string"},
      {"{" + base + R"(,"ts":-1})", "invalid value: integer `-1`, expected u64"},
      {"{" + base + R"(,"ts":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {"{" + base + R"(,"ts":1e3})", "invalid type: floating point `1000.0`, expected u64"},
      {"{" + base + R"(,"ts":18446744073709551616})",
       "invalid type: floating point `18446744073709551616.0`, expected u64"},
      // the array form, fields in table order
      {R"(["i",7,"s","high","low","t"])",
       R"({"id":"i","ts":7,"source":"s","reading":"high","correction":"low","text":"t","flags":null,"scorer":""})"},
      {R"(["i",7,"s","high","low","t",[1],"m"])",
       R"({"id":"i","ts":7,"source":"s","reading":"high","correction":"low","text":"t","flags":[1],"scorer":"m"})"},
      {R"(["i",7,"s","high","low"])", "invalid length 5, expected struct Sample with 8 elements"},
      {"[]", "invalid length 2, expected struct Sample with 8 elements"},
      {R"(["i"])", "invalid length 2, expected struct Sample with 8 elements"},
      {R"(["i",7,"s","high","low","t",null,"m",0])", "invalid length 9, expected fewer elements in array"},
      {R"(["i","7","s","high","low","t"])", R"(invalid type: string "7", expected u64)"},
      {R"("x")", R"(invalid type: string "x", expected struct Sample)"},
      {"3", "invalid type: integer `3`, expected struct Sample"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Every row must be valid JSON, so this table tests only the record layer, not syntax; a parse
    // failure stops the test with the reader's error.
    auto r = read_json_strict(c.json);
    ASSERT_TRUE(r.ok) << r.error;
    auto s = sample_from_json(r.value);
    // On success the result is compared through write_sample_json, which covers every field at
    // once; on failure only the message is compared.
    if (s) {
      EXPECT_EQ(write_sample_json(*s), c.expect);
    } else {
      EXPECT_EQ(s.error().message, c.expect);
    }
  }
}

// sample_from_line adds file-line rules on top of the record rules: JSON blanks (tab, CR) around
// the object are allowed, but a repeated known key, trailing text, an empty line, a byte-order
// mark and flags nested 1000 deep are refused.
TEST(SampleRecord, FileLinesAllowJsonBlanksAndRefuseRepeatsOfKnownKeys) {
  const std::string base = R"("source":"s","reading":"high","correction":"low","text":"t")";
  const std::pair<std::string, bool> cases[] = {
      {" \t{" + base + "}\r", true},
      {"{" + base + R"(,"zz":1,"zz":2})", true},  // repeats of unknown keys are ignored
      {"{" + base + R"(,"text":"u"})", false},
      {"{" + base + R"(,"\u0074ext":"u"})", false},  // same key after unescaping
      {"{" + base + "} x", false},
      {"", false},
      {"plain words", false},
      {"\xef\xbb\xbf{" + base + "}", false},
      {"{" + base + R"(,"flags":)" + std::string(1000, '[') + std::string(1000, ']') + "}", false},
  };
  for (const auto& [text, ok] : cases) {
    // Cut to 80 characters because one case is over 2000 bytes of brackets.
    SCOPED_TRACE(text.substr(0, 80));
    Sample s;
    EXPECT_EQ(sample_from_line(text, s), ok);
  }
}

// Lines near the store's own form, each with the id "i": the store reads those in
// its own form by a quicker road than the general reader, and must answer as it does.
std::vector<std::string> lines_near_the_written_form() {
  // Takes the line exactly as the store writes it and swaps one field's value for raw JSON. The
  // value runs from just after "field": to the next `,"`, or for scorer, the last field, up to the
  // closing brace, which is kept. Example: with("ts", "01") gives ...,"ts":01,"source":...
  auto with = [](const std::string& field, const std::string& json) {
    std::string l = R"({"id":"i","ts":7,"source":"s","reading":"high","correction":"low","text":"t","flags":null,)"
                    R"("scorer":"m"})";
    const std::string key = "\"" + field + "\":";
    // The first byte of the old value.
    const auto at = l.find(key) + key.size();
    const auto end = l.find(",\"", at) == std::string::npos ? l.size() - 1 : l.find(",\"", at);
    return l.replace(at, end - at, json);
  };
  // 127 levels of nesting alone, 128 when wrapped in one more array below; both depths must be
  // answered alike by the two readers.
  const std::string nest127 = std::string(127, '[') + std::string(127, ']');
  return {
      with("text", R"("plain")"),
      with("text", R"("q\"b\\\/\b\f\n\r\t\u0001\u00e9\u20ac\u0000 end")"),
      with("text", R"("\ud83d\ude00")"),  // a pair
      with("text", R"("\ud800")"),
      with("text", R"("\u12")"),
      with("text", R"("a\\\"b\\")"),          // backslash runs before a quote: escaped, then not
      with("text", R"("\\ud800 \\\ud800")"),  // an escaped backslash is no escape
      with("text", R"("x\")"),
      with("text", "\"raw\ttab\""),
      with("text", "\"bad \xc3\x28 byte\""),
      with("text", R"("")"),
      with("id", R"("")"),
      with("ts", "0"),
      with("ts", "18446744073709551615"),
      with("ts", "18446744073709551616"),
      with("ts", "01"),
      with("ts", "-1"),
      with("ts", "1.0"),
      with("ts", "1e3"),
      with("flags", "[]"),
      with("flags", R"({"b":1,"a":2,"a":[3]})"),
      with("flags", R"(["],\"scorer\":\"x\"}",{"k":"[{"}])"),
      with("flags", "[1e400]"),
      with("flags", "[1,2]]"),
      with("flags", "[1,"),
      with("flags", R"("text")"),
      with("flags", R"(["\ud800"])"),
      with("flags", "[\"a\tb\"]"),
      with("flags", "\xEF\xBB\xBF[1]"),
      with("flags", std::string("[1,\0]", 5)),
      with("flags", "-0.5e-3"),
      with("flags", "tru"),
      with("flags", "[1] "),
      with("flags", nest127),
      with("flags", "[" + nest127 + "]"),
      with("source", "5"),
      with("reading", "null"),
      with("text", R"("t","text":"again")"),
      with("text", R"("t","extra":1)"),
      with("text", R"("t" )"),
      with("scorer", R"("m"} )"),
      with("scorer", R"("m"}})"),
      with("scorer", R"("m)"),
  };
}

// sample_from_line takes a quicker path for lines in the store's own form; for every nearby
// variant it must accept and refuse exactly as sample_from_line_general does, and build the same
// sample.
TEST(SampleRecord, TheStoresOwnFormReadsAsTheGeneralReaderReadsIt) {
  for (const auto& l : lines_near_the_written_form()) {
    SCOPED_TRACE(l.substr(0, 160));
    Sample quick, general;
    const bool ok = sample_from_line_general(l, general);
    // Stops at the first line where the two readers disagree, so the trace names it.
    ASSERT_EQ(sample_from_line(l, quick), ok);
    if (ok) {
      // Compared through the written form, which covers every field including flags.
      EXPECT_EQ(write_sample_json(quick), write_sample_json(general));
    }
  }
}

TEST(SampleRecord, WritesCompactWithTheEscapesAndSortedFlagObjects) {
  Sample s;
  s.source = "Caf\xc3\xa9 \xe2\x80\xa8/";
  s.reading = "high";
  s.correction = "low";
  // An explicit length of 12, one byte for each character whose escape is checked.
  s.text = std::string("q\"b\\\b\f\n\r\t\x01\x1f\x7f", 12);
  // With keep_last, the repeated "b" inside "z" keeps 2, which the expected output shows as the
  // only "b".
  auto flags = read_json_strict(R"([{"start":0,"end":5,"z":{"b":1,"a":[{"y":1,"x":2}],"b":2}},1.5,"\u00e9"])",
                                {DuplicateKeys::keep_last, DuplicateKeys::keep_last});
  ASSERT_TRUE(flags.ok);
  s.flags = flags.value;
  EXPECT_EQ(
      write_sample_json(s),
      "{\"id\":\"\",\"ts\":0,\"source\":\"Caf\xc3\xa9 \xe2\x80\xa8/\",\"reading\":\"high\",\"correction\":\"low\","
      "\"text\":\"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\","
      "\"flags\":[{\"end\":5,\"start\":0,\"z\":{\"a\":[{\"x\":2,\"y\":1}],\"b\":2}},1.5,\"\xc3\xa9\"],"
      "\"scorer\":\"\"}");
  // The written form must read back through the file-line reader and write out identically.
  Sample back;
  ASSERT_TRUE(sample_from_line(write_sample_json(s), back));
  EXPECT_EQ(write_sample_json(back), write_sample_json(s));
}

// An id is ts in lowercase hex without leading zeros, a dash, then the four bytes as two hex
// digits each. Example: ts 255 with bytes 0a 1b 2c 3d gives "ff-0a1b2c3d"; ts 0 gives "0" before
// the dash.
TEST(SampleRecord, IdsAreTheTimeInHexAndFourBytes) {
  const struct {
    std::uint64_t ts;
    unsigned char bytes[4];
    const char* id;
  } cases[] = {
      {255, {0x0a, 0x1b, 0x2c, 0x3d}, "ff-0a1b2c3d"},
      {0, {0, 0, 0, 0}, "0-00000000"},
      {1796004600000, {0xff, 0, 0xa0, 1}, "1a22a3758c0-ff00a001"},
      {UINT64_MAX, {0xde, 0xad, 0xbe, 0xef}, "ffffffffffffffff-deadbeef"},
  };
  for (const auto& c : cases) EXPECT_EQ(make_sample_id(c.ts, c.bytes), c.id);
}

// make_preview trims the ends, collapses each run of Unicode white space (tab, CR, LF, \v, \f,
// U+00A0, U+3000, U+2028, U+0085) to one space, and keeps at most 80 scalar values, adding U+2026
// when it cuts.
TEST(SampleRecord, PreviewsCollapseUnicodeWhiteSpaceAndCutAt80ScalarValues) {
  const std::string e = "\xc3\xa9";  // one scalar value, two bytes
  // Repeats s n times.
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // Counted in scalar values, not bytes: 81 two-byte é (162 bytes) keep 80 é before the ellipsis.
  const std::pair<std::string, std::string> cases[] = {
      {std::string(80, 'x'), std::string(80, 'x')},
      {std::string(81, 'x'), std::string(80, 'x') + "\u2026"},
      {times(e, 81), times(e, 80) + "\u2026"},
      {" \t\n two \r\n\t  words\n\n", "two words"},
      // 85 characters whose blanks collapse to exactly 80
      {std::string(40, 'a') + "      " + std::string(39, 'b'), std::string(40, 'a') + " " + std::string(39, 'b')},
      {"a\xc2\xa0"
       "b\xe3\x80\x80"
       "c\xe2\x80\xa8"
       "d\xc2\x85"
       "e\v\ff",
       "a b c d e f"},
      {"zero\xe2\x80\x8bwidth", "zero\xe2\x80\x8bwidth"},  // U+200B is not white space
      // the blank before the next word is the 80th character
      {std::string(79, 'x') + " \n yz", std::string(79, 'x') + " \u2026"},
      {"", ""},
      {" \n ", ""},
  };
  for (const auto& [text, preview] : cases) EXPECT_EQ(make_preview(text), preview) << text;
}

using Store = SamplesDir;

// Each band must match exactly, so case, empty text and trailing blanks all count as bad. The
// refusal "bad band" comes before anything is made on disk, so the data folder never appears.
TEST_F(Store, BadBandTouchesNothing) {
  const std::pair<std::string, std::string> bands[] = {
      {"Low", "high"}, {"low", ""}, {"low", "high "}, {"mixed", "HIGH"}, {"medium", "low"},
  };
  for (const auto& [reading, correction] : bands) {
    Sample s = good();
    s.reading = reading;
    s.correction = correction;
    auto out = feedback_save(data_, s);
    EXPECT_FALSE(out.ok());
    EXPECT_EQ(text_of(out), "bad band");
  }
  EXPECT_FALSE(fs::exists(data_));
}

// A save ignores the id and ts it is sent: it stamps the current time in milliseconds and makes a
// new id, and the old id "sent" is not found afterwards. Eleven hex digits cover clock values from
// 2^40 to 2^44 − 1 milliseconds.
TEST_F(Store, FirstSaveMakesTheFolderAndJournalAndStoresWhatWasSent) {
  Sample s = good("Some text");
  s.id = "sent";
  s.ts = 5;
  s.scorer = "lm+style";
  s.flags = read_json_strict(R"([{"start":0,"end":5}])").value;
  const auto before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  auto out = feedback_save(data_, s);
  const auto after =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  ASSERT_TRUE(out.ok()) << text_of(out);
  const std::string id = nlohmann::json::parse(text_of(out)).get<std::string>();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{11}-[0-9a-f]{8}"))) << id;

  // Folders are made 0700 and the journal 0600.
  EXPECT_EQ(file_mode(data_), 0700u);
  EXPECT_EQ(file_mode(data_ / "feedback"), 0700u);
  EXPECT_EQ(file_mode(file_), 0600u);
  const std::string text = read_file(file_);
  Sample stored;
  ASSERT_TRUE(text.ends_with("\n"));
  ASSERT_TRUE(sample_from_line(text.substr(0, text.size() - 1), stored));
  EXPECT_EQ(stored.id, id);
  EXPECT_GE(stored.ts, static_cast<std::uint64_t>(before));
  EXPECT_LE(stored.ts, static_cast<std::uint64_t>(after));
  // The id's first eleven characters are the stored ts in hex; zero bytes are passed only to build
  // that prefix.
  EXPECT_TRUE(id.starts_with(make_sample_id(stored.ts, {0, 0, 0, 0}).substr(0, 11)));
  // The journal holds exactly one line: the stored sample's written form and a line feed.
  EXPECT_EQ(text, write_sample_json(stored) + "\n");
  // Flags and scorer are kept as sent, with the flag object's keys sorted.
  EXPECT_NE(text.find(R"("flags":[{"end":5,"start":0}],"scorer":"lm+style")"), std::string::npos) << text;

  EXPECT_EQ(text_of(feedback_get(data_, id)), write_sample_json(stored));
  EXPECT_EQ(text_of(feedback_get(data_, "sent")), "null");

  // Modes are set again at every save.
  fs::permissions(file_, fs::perms(0644));
  fs::permissions(data_ / "feedback", fs::perms(0755));
  // After the modes are widened by hand, the next save must narrow the journal to 0600 and the
  // folder to 0700 again.
  ASSERT_TRUE(feedback_save(data_, good()).ok());
  EXPECT_EQ(file_mode(file_), 0600u);
  EXPECT_EQ(file_mode(data_ / "feedback"), 0700u);
}

// Listing sorts by ts, newest first; the two samples with ts 5 keep file order, a before c. An
// empty line, plain words, a repeated "text" key and "{} trailing" are skipped; a CR before the
// line feed, a leading blank, the array form and a last line without a line feed are all read.
TEST_F(Store, ListsNewestFirstKeepingFileOrderForEqualTimesAndSkippingLines) {
  journal(line("a", 5) + "\n" + "plain words\n" + line("b", 9) +
          R"({"source":"s","reading":"high","correction":"low","text":"t","text":"u"})"
          "\n" +
          line("c", 5).insert(line("c", 5).size() - 1, "\r") + line("x", 99).insert(0, " ") + "{} trailing\n" +
          R"(["e",6,"s","high","low","t"])"
          "\n" +
          line("d", 7).substr(0, line("d", 7).size() - 1));
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"x", "b", "d", "e", "a", "c"}));

  // List entries carry id, ts, source, reading, correction and a preview in place of text; flags
  // and scorer are left out.
  EXPECT_TRUE(
      text_of(feedback_list(data_))
          .starts_with(
              R"([{"id":"x","ts":99,"source":"Notes","reading":"high","correction":"low","preview":"t"},{"id":"b",)"));
}

// One bad line (a save torn inside a character) hides nothing after it.
TEST_F(Store, ALineThatIsNotUtf8IsPassedOver) {
  // Both the 0xff byte and the id made of a lone lead byte 0xc3 are not UTF-8. Their lines are
  // skipped by list, yet the rewrite after deleting b keeps them byte for byte.
  const std::string bad = "{\"text\":\"\xff\"}\n";
  journal(line("a", 1) + bad + line("b", 2) + line("\xc3", 3) + line("c", 4));
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_NE(text_of(feedback_get(data_, "b")), "null");
  EXPECT_EQ(text_of(feedback_delete(data_, "b")), "true");
  EXPECT_EQ(read_file(file_), line("a", 1) + bad + line("\xc3", 3) + line("c", 4));
}

// No journal and an empty journal answer alike: an empty list, and "null" from get.
TEST_F(Store, NoJournalListsNothing) {
  EXPECT_EQ(text_of(feedback_list(data_)), "[]");
  EXPECT_EQ(text_of(feedback_get(data_, "x")), "null");
  journal("");
  EXPECT_EQ(text_of(feedback_list(data_)), "[]");
}

// get answers the first match in file order; delete removes every line that carries the id.
TEST_F(Store, EqualIdsAreFoundFirstAndDeletedTogether) {
  journal(line("same", 1, "first") + line("other", 2) + line("same", 3, "second"));
  EXPECT_EQ(nlohmann::json::parse(text_of(feedback_get(data_, "same"))).at("text"), "first");
  auto out = feedback_delete(data_, "same");
  ASSERT_TRUE(out.ok()) << text_of(out);
  EXPECT_EQ(text_of(out), "true");
  EXPECT_EQ(read_file(file_), line("other", 2));
}

// Ids compare exactly, so "A" does not match "a". A delete that finds nothing makes no folder,
// writes no temporary file, leaves the bytes and modification time alone, and does not reset the
// folder's mode the way a save does.
TEST_F(Store, DeletingAnAbsentIdTouchesNothing) {
  EXPECT_EQ(text_of(feedback_delete(data_, "x")), "false");
  EXPECT_FALSE(fs::exists(data_));

  const std::string bytes = line("a", 1) + "junk\n";
  journal(bytes);
  fs::permissions(data_ / "feedback", fs::perms(0755));
  const auto mtime = fs::last_write_time(file_);
  auto out = feedback_delete(data_, "A");
  EXPECT_TRUE(out.ok());
  EXPECT_EQ(text_of(out), "false");
  EXPECT_FALSE(fs::exists(data_ / "feedback" / ".samples.tmp"));
  EXPECT_EQ(read_file(file_), bytes);
  EXPECT_EQ(fs::last_write_time(file_), mtime);
  EXPECT_EQ(file_mode(data_ / "feedback"), 0755u);
}

// delete_all answers "null" and leaves an empty 0600 journal in a 0700 folder, making both when
// absent; junk lines go with the rest.
TEST_F(Store, DeleteAllMakesAnEmptyJournalEvenWithoutOne) {
  auto out = feedback_delete_all(data_);
  ASSERT_TRUE(out.ok()) << text_of(out);
  EXPECT_EQ(text_of(out), "null");
  EXPECT_TRUE(fs::is_regular_file(file_));
  EXPECT_EQ(fs::file_size(file_), 0u);
  EXPECT_EQ(file_mode(file_), 0600u);
  EXPECT_EQ(file_mode(data_ / "feedback"), 0700u);

  journal(line("a", 1) + "junk\n");
  ASSERT_TRUE(feedback_delete_all(data_).ok());
  EXPECT_EQ(read_file(file_), "");
  EXPECT_FALSE(fs::exists(data_ / "feedback" / ".samples.tmp"));
}

// Lines the reader skips (another version's records, hand edits, a line that is
// not UTF-8) survive a delete byte for byte.
TEST_F(Store, DeleteKeepsEveryLineItDoesNotRemove) {
  // A record of another layout that carries the id "gone" is not a sample, so delete keeps it; so
  // are the too-short array and the line that is not UTF-8.
  const std::string newer = R"({"id":"gone","ts":4,"v":3,"body":{"text":"t"}})"
                            "\n";
  const std::string older = R"(["gone",1,"s","high"])"
                            "\n";
  const std::string crlf = line("keep", 2).insert(line("keep", 2).size() - 1, "\r");
  const std::string bad = "{\"id\":\"gone\",\"text\":\"\xc0\xaf\"}\n";
  const std::string last = "no line feed";
  journal(line("gone", 1) + newer + older + crlf + line("gone", 3) + bad + line("gone", 5) + last);
  auto out = feedback_delete(data_, "gone");
  ASSERT_TRUE(out.ok()) << text_of(out);
  EXPECT_EQ(text_of(out), "true");
  // Only the three readable "gone" lines go; the CRLF line and the last line without a line feed
  // stay exactly as they were.
  EXPECT_EQ(read_file(file_), newer + older + crlf + bad + last);
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"keep"});
}

// List, get and delete read each line as the general reader does (list and delete
// only check a line's flags, without building them).
TEST_F(Store, EveryCommandTakesTheLinesTheGeneralReaderTakes) {
  // Each nearby line is tried as a one-line journal. When the general reader refuses it, the id
  // "i" the line spells out must still be unknown to get and delete.
  for (const auto& l : lines_near_the_written_form()) {
    SCOPED_TRACE(l.substr(0, 160));
    Sample general;
    const bool ok = sample_from_line_general(l, general);
    const std::string id = ok ? general.id : "i";
    journal(l + "\n");
    EXPECT_EQ(listed_ids(), ok ? std::vector<std::string>{id} : std::vector<std::string>{});
    EXPECT_EQ(text_of(feedback_get(data_, id)), ok ? write_sample_json(general) : "null");
    EXPECT_EQ(text_of(feedback_delete(data_, id)), ok ? "true" : "false");
  }
}

// A non-empty directory at the temporary path can be neither removed nor opened, so both rewrites
// fail with the system's text and leave the journal untouched. A stale temporary file, by
// contrast, is cleared and the rewrite goes ahead.
TEST_F(Store, AFailedRewriteChangesNothing) {
  const std::string bytes = line("a", 1) + line("b", 2);
  journal(bytes);
  // A temporary file that can be neither removed nor opened.
  fs::create_directories(data_ / "feedback" / ".samples.tmp" / "x");
  for (auto out : {feedback_delete(data_, "a"), feedback_delete_all(data_)}) {
    EXPECT_FALSE(out.ok());
    // Errors read as the system's message, then "(os error N)" with errno.
    EXPECT_EQ(text_of(out), "Is a directory (os error 21)");
  }
  EXPECT_EQ(read_file(file_), bytes);
  fs::remove_all(data_ / "feedback" / ".samples.tmp");
  // A leftover temporary file is removed first.
  write_file(data_ / "feedback" / ".samples.tmp", "stale\n");
  ASSERT_TRUE(feedback_delete(data_, "a").ok());
  EXPECT_EQ(read_file(file_), line("b", 2));
}

// With the data path a plain file, commands that must create folders fail with ENOTDIR, while list
// and delete answer as for a missing journal and write nothing.
TEST_F(Store, FileFailuresAreTheSystemsTexts) {
  // The data directory is a file: nothing can be made below it.
  fs::create_directories(root_);
  write_file(data_, "x");
  for (auto out : {feedback_save(data_, good()), feedback_delete_all(data_)}) {
    EXPECT_FALSE(out.ok());
    EXPECT_EQ(text_of(out), "Not a directory (os error 20)");
  }
  EXPECT_EQ(text_of(feedback_list(data_)), "[]");
  EXPECT_EQ(text_of(feedback_delete(data_, "a")), "false");
  EXPECT_EQ(read_file(data_), "x");
}

TEST_F(Store, HugeAndDeepLinesAreReadOrSkippedWithoutHarm) {
  // A 3 MiB text is read whole; the 5 MiB line of braces and the flags nested 100000 deep are
  // skipped, not fatal, and the deep line survives a later delete.
  const std::string big(3 << 20, 'w');
  const std::string deep = R"({"source":"s","reading":"high","correction":"low","text":"t","flags":)" +
                           std::string(100000, '[') + std::string(100000, ']') + "}\n";
  journal(line("big", 1, big) + std::string(5 << 20, '{') + "\n" + deep + line("after", 2));
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"after", "big"}));
  EXPECT_EQ(nlohmann::json::parse(text_of(feedback_get(data_, "big"))).at("text").get<std::string>().size(),
            big.size());
  ASSERT_TRUE(feedback_delete(data_, "after").ok());
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"big"});
  EXPECT_NE(read_file(file_).find(deep), std::string::npos);
}

// A save that fails half-way takes its partial line back.
TEST_F(Store, AFailedSaveLeavesNothingBehindForTheNextSave) {
  const std::string first = line("a", 1);
  journal(first);
  // Ignoring SIGXFSZ makes the write past the size limit fail with EFBIG instead of ending the
  // process.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = first.size() + 20;  // room for part of the next line only
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto out = feedback_save(data_, good());
  // Limit and handler are restored before any check that could return early and leave the process
  // limited.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_EQ(sigaction(SIGXFSZ, &old, nullptr), 0);
  EXPECT_FALSE(out.ok());
  EXPECT_EQ(text_of(out), "File too large (os error 27)");
  // The partial bytes written before the failure were cut back off, so the journal is exactly as
  // it was.
  EXPECT_EQ(read_file(file_), first);

  auto next = feedback_save(data_, good("after the failure"));
  ASSERT_TRUE(next.ok()) << text_of(next);
  const std::string id = nlohmann::json::parse(text_of(next)).get<std::string>();
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{id, "a"}));
}

// A save cut off by a crash leaves a tail without its line feed, perhaps inside a
// character: the next save cuts it back to the last line feed, so it never stands
// between saves; a tail that still reads as a whole sample is kept and ended.
TEST_F(Store, ATornTailIsCutBackBeforeTheNextSave) {
  // whole holds two- and three-byte characters; the text of torn_line is two € signs. The first
  // case ends after two of the three bytes of the first €; the third lacks only its line feed, so
  // it reads as a sample and is kept.
  const std::string whole = line("a", 1, "caf\xc3\xa9 \xe2\x82\xac");
  const std::string torn_line = line("torn", 2, "\xe2\x82\xac\xe2\x82\xac");
  struct Case {
    std::string name, tail, kept;
  } cases[] = {
      {"inside a character", torn_line.substr(0, torn_line.find("\xe2\x82\xac") + 2), ""},
      {"between characters", torn_line.substr(0, 30), ""},
      {"before its line feed", torn_line.substr(0, torn_line.size() - 1), torn_line},
      {"a lone carriage return", "\r", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal(whole + c.tail);
    std::vector<std::string> ids;
    // Each new id goes to the front, so afterwards ids[0] is the second save and ids[1] the first.
    for (const char* text : {"first after the crash", "second"}) {
      auto saved = feedback_save(data_, good(text));
      ASSERT_TRUE(saved.ok()) << text_of(saved);
      ids.insert(ids.begin(), nlohmann::json::parse(text_of(saved)).get<std::string>());
    }
    if (!c.kept.empty()) ids.push_back("torn");
    ids.push_back("a");
    auto listed = listed_ids();  // the two saves may share a millisecond: compared without order
    std::sort(listed.begin(), listed.end());
    auto expected = ids;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    const std::string bytes = read_file(file_);
    // The first save's line must follow straight after whole and any kept tail, so nothing of a
    // dropped tail remains in between.
    EXPECT_TRUE(bytes.starts_with(whole + c.kept + "{\"id\":\"" + ids[1] + "\"")) << bytes.substr(0, 300);
    // One line feed per sample: no fragment survives as a line of its own.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), static_cast<long>(ids.size()));
  }
  // Nothing but a torn line: the journal starts again.
  journal(torn_line.substr(0, 9));
  // A journal holding only nine bytes of a torn line is cut back to empty before the save appends
  // its line.
  ASSERT_TRUE(feedback_save(data_, good()).ok());
  EXPECT_TRUE(read_file(file_).starts_with("{\"id\":\""));
}

}  // namespace
}  // namespace orv::samples::testing
