/*
 * Tests the strict JSON reader and its helpers. read_json_strict turns text and a JsonReadOptions
 * into a result with ok, error, value, duplicate_key and top_level_duplicates. Most tests feed one
 * text, or a table of texts, under default or chosen options and compare those fields.
 * is_json_value must give the same verdict as reading under every mix of options. The later tests
 * cover decoding a single string literal, typed field lookup with get_* and find_key, and
 * describe_json_value.
 */
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/json_read.h"
#include "support/json_number_cases.h"

namespace orv {
namespace {

using namespace std::string_literals;

TEST(JsonReader, AcceptsAndRefuses) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Entries with the s suffix are std::string literals, so the embedded NUL stays in the text; a
  // plain literal would stop at the NUL, and "{}\0" would become "{}", which is accepted.
  const Case cases[] = {
      {"{}", true},
      {"null", true},
      {" \t\r\n{\"a\":[1,2]} \t\r\n", true},
      {"{}\n", true},
      // only JSON white space around the value
      {"{}\f", false},
      {"\f{}", false},
      {"{}\v", false},
      {"{}\xC2\xA0", false},  // no-break space
      {"{} x", false},
      {"{}{}", false},
      {"1 2", false},
      {"{}\0"s, false},
      {"{}\0garbage"s, false},
      {"[\"a\0b\"]"s, false},
      {"", false},
      {"   ", false},
      // a byte-order mark is refused, wherever it is
      {"\xEF\xBB\xBF{}", false},
      {"\xEF\xBB\xBF", false},
      {" \xEF\xBB\xBF{}", false},
      {"\xEF\xBB{}", false},
      // duplicate keys, compared after unescaping, at any depth
      {R"({"a":1,"a":1})", false},
      {R"({"a":1,"\u0061":2})", false},
      {R"({"x":{"k":true,"k":false}})", false},
      {R"([{"k":1},{"k":2,"j":{"k":3,"k":4}}])", false},
      {R"([{"k":1},{"k":2}])", true},
      {R"({"a":{"a":1},"b":{"a":2}})", true},
      {R"({"a":1,"A":2,"a ":3})", true},
      // strings: valid UTF-8 only, surrogate escapes must pair
      {"\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", true},
      {"\"\xC3\x28\"", false},
      {"\"\xC0\xAF\"", false},          // overlong
      {"\"\xED\xA0\x80\"", false},      // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", false},  // above U+10FFFF
      {"\"\xFF\"", false},
      {"\"\xE2\x82\"", false},  // cut off
      {"{\"\x80\":1}", false},  // in a key too
      {R"("\ud83d\ude00")", true},
      {R"("\ud800")", false},
      {R"("\udc00")", false},
      {R"("\ud800\u0041")", false},
      {R"("\u0000")", true},
      {"\"tab\tinside\"", false},  // raw control character
      // syntax
      {"[1,]", false},
      {"{'a':1}", false},
      {"// c\n{}", false},
      {"/* c */{}", false},
      {"tru", false},
      {"01", false},
      {"1e400", false},
      {"-1e400", false},
      {"NaN", false},
      {"[1e-400]", true},  // underflow reads as zero
  };
  for (const auto& c : cases) {
    // json_quote escapes NULs, control bytes and other odd bytes, so a failing case prints
    // readably.
    SCOPED_TRACE(json_quote(c.text));
    const auto r = read_json_strict(c.text);
    EXPECT_EQ(r.ok, c.ok) << r.error;
    // Every refusal must also carry a reason in r.error.
    if (!r.ok) {
      EXPECT_FALSE(r.error.empty());
    }
  }
}

// Checking without building answers as reading does, under every set of options.
TEST(JsonReader, CheckingAnswersAsReading) {
  // Two hundred nested arrays is past the default limit of 128 that NestingLimit pins. It is
  // refused unless skip_too_deep is on, so the option changes the verdict for this text.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string texts[] = {
      "{}",
      " [1,{\"a\":[true,null]}] ",
      "{} x",
      "\xEF\xBB\xBF{}",
      "[\"a\0b\"]"s,
      R"({"a":1,"a":2})",
      R"({"a":1,"\u0061":2})",
      R"([{"k":1,"k":2}])",
      R"({"x":{"k":1,"k":2}})",
      R"({"k":{"k":1},"j":{"k":2}})",
      R"({"k":[{"j":1}],"k":2})",
      R"("\ud800")",
      R"({"\udc00":1})",
      "[1e999]",
      "[-1e400,2]",
      "\"\xC3\x28\"",
      "[[[1]]]",
      "[[[{\"a\":1,\"a\":2}]]]",
      R"({"a":[[[{"b":1,"b":2}]]],"a":3})",
      deep,
      "[" + deep,
      "tru",
  };
  // Each of the six low bits switches one option, so all 64 mixes are tried. For example, bits 37
  // (1+4+32) means top-level keep_last, skip_too_deep and max_depth 3.
  for (unsigned bits = 0; bits < 64; ++bits) {
    JsonReadOptions o;
    o.top_level = bits & 1 ? DuplicateKeys::keep_last : DuplicateKeys::reject;
    o.nested = bits & 2 ? DuplicateKeys::keep_last : DuplicateKeys::reject;
    o.skip_too_deep = bits & 4;
    o.lone_surrogates_as_replacement = bits & 8;
    o.overflow_as_infinity = bits & 16;
    // When bit 32 is clear, max_depth keeps its default.
    if (bits & 32) o.max_depth = 3;
    for (const auto& t : texts)
      EXPECT_EQ(is_json_value(t, o), read_json_strict(t, o).ok) << bits << " " << json_quote(t);
  }
}

TEST(JsonReader, DuplicateKeyIsNamed) {
  // The two escapes differ only in the case of their hex digits and decode to the same key. The
  // reported key is the decoded UTF-8, not the escaped spelling.
  auto r = read_json_strict(R"({"x":{"k\u00e9":1,"k\u00E9":2}})");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.duplicate_key, "k\xC3\xA9");
  EXPECT_NE(r.error.find("duplicate"), std::string::npos);

  // The brace is inside a string, so this object has two distinct keys. duplicate_key stays empty
  // on success.
  r = read_json_strict(R"({"a":1,"b}":2})");
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.duplicate_key.empty());
}

// Nonnegative integers up to UINT64_MAX read as unsigned, and negative ones down to INT64_MIN as
// signed. Anything with a fraction or exponent reads as float. An integer one step past either
// bound, such as 2^64 or -2^63-1, falls back to float instead of failing.
TEST(JsonReader, NumberKinds) {
  const auto r = read_json_strict(
      R"([1,-1,1.0,1e2,0,-0,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809])");
  ASSERT_TRUE(r.ok) << r.error;
  const auto& v = r.value;
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_TRUE(v[1].is_number_integer() && !v[1].is_number_unsigned());
  EXPECT_TRUE(v[2].is_number_float());
  EXPECT_TRUE(v[3].is_number_float());
  EXPECT_TRUE(v[4].is_number_unsigned());
  // -0 has no point or exponent, so it stays an integer kind.
  EXPECT_FALSE(v[5].is_number_float());
  EXPECT_EQ(v[6].get<std::uint64_t>(), UINT64_MAX);
  EXPECT_TRUE(v[7].is_number_float());
  EXPECT_EQ(v[8].get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(v[9].is_number_float());
}

// Writing the value back gives the input unchanged, so keys keep document order at every depth
// instead of being sorted.
TEST(JsonReader, KeepsDocumentOrder) {
  const std::string text = R"({"z":1,"a":{"y":[true,null],"b":"s"},"m":-2.5})";
  const auto r = read_json_strict(text);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(to_json_text(r.value), text);
}

TEST(JsonReader, DuplicatePolicies) {
  JsonReadOptions top_last;
  top_last.top_level = DuplicateKeys::keep_last;

  // The later value wins, in the place of the first; each repeat is reported.
  auto r = read_json_strict(R"({"a":1,"b":2,"a":3,"c":{},"a":4,"b":5})", top_last);
  ASSERT_TRUE(r.ok) << r.error;
  // Trace: "a" takes slot 0 and is overwritten by 3, then 4; "b" keeps slot 1 and ends as 5; "c"
  // first appears third.
  EXPECT_EQ(to_json_text(r.value), R"({"a":4,"b":5,"c":{}})");
  // One name per repeat, in reading order: the second and third "a", then the second "b".
  EXPECT_EQ(r.top_level_duplicates, (std::vector<std::string>{"a", "a", "b"}));

  // Nested objects still refuse repeats under this option.
  r = read_json_strict(R"({"a":1,"f":{"x":1,"x":2}})", top_last);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.duplicate_key, "x");

  JsonReadOptions nested_last;
  nested_last.nested = DuplicateKeys::keep_last;
  // Both nested objects keep the last value. The inner {"x":0,"x":9} becomes {"x":9}, and the
  // outer "x" ends as 2 in the slot before "y".
  r = read_json_strict(R"({"f":{"x":1,"y":[{"x":0,"x":9}],"x":2}})", nested_last);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(to_json_text(r.value), R"({"f":{"x":2,"y":[{"x":9}]}})");
  EXPECT_TRUE(r.top_level_duplicates.empty());
  // keep_last for nested objects does not reach the top level.
  r = read_json_strict(R"({"f":1,"f":2})", nested_last);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.duplicate_key, "f");

  // A top-level array's objects are nested objects.
  r = read_json_strict(R"([{"x":1,"x":2}])", top_last);
  EXPECT_FALSE(r.ok);
}

// Depth counts open containers. nested(128) opens 128 arrays and is accepted; one more is refused.
TEST(JsonReader, NestingLimit) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(read_json_strict(nested(128)).ok);
  EXPECT_FALSE(read_json_strict(nested(129)).ok);
  EXPECT_FALSE(read_json_strict(nested(100000)).ok);  // no stack trouble either way

  JsonReadOptions shallow;
  shallow.max_depth = 2;
  // With max_depth 2, the object and its array make depth 2 and pass. Adding {} makes 3 and fails.
  // A bare scalar opens nothing, so it has depth 0.
  EXPECT_TRUE(read_json_strict(R"({"a":[1]})", shallow).ok);
  EXPECT_FALSE(read_json_strict(R"({"a":[{}]})", shallow).ok);
  EXPECT_TRUE(read_json_strict("5", shallow).ok);
}

TEST(JsonReader, SkipsTooDeepValuesWhenAsked) {
  JsonReadOptions o;
  o.skip_too_deep = true;
  o.max_depth = 3;
  // One hundred thousand levels on each side, far past max_depth 3, so skipping has to walk the
  // brackets without building the value.
  const std::string deep = std::string(100000, '[') + "{\"k\":1}" + std::string(100000, ']');
  auto r = read_json_strict(R"({"keep":[1,{"x":2}],"deep":)" + deep + R"(,"after":[true,{"y":"z"}]})", o);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["keep"], Json::parse(R"([1,{"x":2}])"));
  EXPECT_EQ(r.value["after"][1]["y"], "z");  // reading goes on after a skipped value
  EXPECT_FALSE(holds_too_deep(r.value["keep"]));
  // holds_too_deep searches the whole subtree for the marker. That is why the root, which contains
  // "deep", also reports true below.
  EXPECT_TRUE(holds_too_deep(r.value["deep"]));
  EXPECT_TRUE(r.value["deep"][0][0].is_discarded());  // the marker stands at the first level beyond the limit
  EXPECT_TRUE(holds_too_deep(r.value));
  // Still only well-formed text, and duplicates below the limit still count.
  EXPECT_FALSE(read_json_strict("[" + deep, o).ok);
  // Here the repeated "a" sits at depth 1, inside the limit, and is refused. The repeated key in
  // the next line sits at depth 4, inside a skipped value.
  EXPECT_FALSE(read_json_strict(R"({"a":1,"a":[[[[]]]]})", o).ok);
  EXPECT_TRUE(read_json_strict(R"([[[{"a":1,"a":2}]]])", o).ok);  // skipped: not looked at
}

// Each lenient column is to_json_text of the value read with both options on. A lone surrogate
// escape becomes the bytes of the replacement character, and an out-of-range number becomes an
// infinity, which the writer prints as null.
TEST(JsonReader, LenientEscapesAndNumbersWhenAsked) {
  struct Case {
    const char* text;
    const char* lenient;  // compact form read with both options; nullptr: fails anyway
  };
  const Case cases[] = {
      {R"("\ud800")", "\"\xEF\xBF\xBD\""},
      {R"("a\udc00b")",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {R"("\ud800\ud800\udc00")", "\"\xEF\xBF\xBD\xF0\x90\x80\x80\""},
      {R"("\uDBFFx\\ud800")", "\"\xEF\xBF\xBDx\\\\ud800\""},  // an escaped backslash is no escape
      {R"({"\ud800":1})", "{\"\xEF\xBF\xBD\":1}"},
      {R"([1e999,-1e999,1E+400,-0.5e309])", "[null,null,null,null]"},
      {R"([1e-999,12,-3.5,1e308,1e309])", "[0,12,-3.5,1e+308,null]"},
      {R"(["1e999",1e999])", "[\"1e999\",null]"},
      {R"("\ud80")", nullptr},
      {R"([1e999,])", nullptr},
  };
  JsonReadOptions lenient;
  lenient.lone_surrogates_as_replacement = true;
  lenient.overflow_as_infinity = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Every case, even one the lenient options accept, must fail under the defaults.
    EXPECT_FALSE(read_json_strict(c.text).ok);  // refused by default
    auto r = read_json_strict(c.text, lenient);
    ASSERT_EQ(r.ok, c.lenient != nullptr) << r.error;
    if (r.ok) {
      EXPECT_EQ(to_json_text(r.value), c.lenient);
    }
  }
  // Null is only how an infinity is written out; the value read in holds a real signed infinite
  // double.
  auto inf = read_json_strict("[1e999,-1e999]", lenient);
  ASSERT_TRUE(inf.ok);
  EXPECT_EQ(inf.value[0].get<double>(), HUGE_VAL);
  EXPECT_EQ(inf.value[1].get<double>(), -HUGE_VAL);
}

// Out of range is only ever said of a number that is JSON to begin with.
TEST(JsonReader, OnlyWellFormedNumbersMayBeOutOfRange) {
  JsonReadOptions lenient;
  lenient.overflow_as_infinity = true;
  // Each shared case pairs a text with c.json, which says whether the text is a well-formed JSON
  // number. Overflow leniency may accept only those, never malformed text.
  for (const auto& c : test_support::out_of_range_number_cases()) {
    // Traces are cut to 60 characters.
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(read_json_strict(c.text, lenient).ok, c.json);
  }
}

// A string as JavaScript's JSON.stringify writes it comes back byte for byte,
// lone surrogates and NULs included, and quotes back to the same JSON.
TEST(JsonReader, StringLiteralsKeepWhatJavaScriptSent) {
  // read_json_string_wtf8 decodes exactly one quoted literal into bytes. It keeps a lone surrogate
  // escape as its three-byte encoding instead of refusing it, and a NUL escape as a real NUL byte.
  struct Case {
    std::string json;
    std::string bytes;
  };
  const Case cases[] = {
      {R"("lm_status")", "lm_status"},
      {R"("lm_status\u0000")", "lm_status"s + '\0'},
      {R"("a\ud800")", "a\xED\xA0\x80"},
      {R"("\udfffz")", "\xED\xBF\xBFz"},
      {R"("\ud83d\ude00 caf\u00e9 \"\\/\b\f\n\r\t")", "\xF0\x9F\x98\x80 caf\xC3\xA9 \"\\/\b\f\n\r\t"},
      {"\"\xE2\x82\xAC\"", "\xE2\x82\xAC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    std::string out;
    ASSERT_TRUE(read_json_string_wtf8(c.json, out));
    EXPECT_EQ(out, c.bytes);
  }
  std::string out;
  EXPECT_EQ(json_quote_wtf8("x\xED\xA0\x80y\xED\xBF\xBF"), R"("x\ud800y\udfff")");
  EXPECT_EQ(json_quote_wtf8("a\"\n"s + '\0'), R"("a\"\n\u0000")");
  ASSERT_TRUE(read_json_string_wtf8(json_quote_wtf8("\xED\xA0\x80!"), out));
  EXPECT_EQ(out, "\xED\xA0\x80!");
  for (const char* bad : {"", "\"", "x", "\"a", "\"a\"b\"", "\"\\x\"", "\"\\u12\"", "\"\n\"", "\"\xFF\"", " \"a\""}) {
    EXPECT_FALSE(read_json_string_wtf8(bad, out)) << bad;
  }
}

// Each get_* returns Field::ok, wrong_type or missing and never converts between kinds. The output
// variable is only checked after Field::ok.
TEST(JsonReader, ExactTypeFields) {
  const auto r =
      read_json_strict(R"({"t":true,"s":"x","n":5,"neg":-5,"f":1.0,"nul":null,"big":18446744073709551615,"o":{}})");
  ASSERT_TRUE(r.ok);
  const Json& o = r.value;
  bool b = false;
  std::string s;
  std::uint64_t u = 0;
  std::int64_t i = 0;

  EXPECT_EQ(get_bool(o, "t", b), Field::ok);
  EXPECT_TRUE(b);
  EXPECT_EQ(get_bool(o, "s", b), Field::wrong_type);
  EXPECT_EQ(get_bool(o, "nul", b), Field::wrong_type);
  EXPECT_EQ(get_bool(o, "n", b), Field::wrong_type);
  EXPECT_EQ(get_bool(o, "missing", b), Field::missing);
  // Key lookup is exact and case-sensitive, so "T" does not find "t".
  EXPECT_EQ(get_bool(o, "T", b), Field::missing);

  EXPECT_EQ(get_string(o, "s", s), Field::ok);
  EXPECT_EQ(s, "x");
  EXPECT_EQ(get_string(o, "t", s), Field::wrong_type);
  EXPECT_EQ(get_string(o, "o", s), Field::wrong_type);

  EXPECT_EQ(get_u64(o, "n", u), Field::ok);
  EXPECT_EQ(u, 5u);
  EXPECT_EQ(get_u64(o, "big", u), Field::ok);
  EXPECT_EQ(u, UINT64_MAX);
  EXPECT_EQ(get_u64(o, "neg", u), Field::wrong_type);
  EXPECT_EQ(get_u64(o, "f", u), Field::wrong_type);  // 1.0 has a fraction part
  EXPECT_EQ(get_u64(o, "s", u), Field::wrong_type);

  EXPECT_EQ(get_i64(o, "neg", i), Field::ok);
  EXPECT_EQ(i, -5);
  EXPECT_EQ(get_i64(o, "n", i), Field::ok);
  EXPECT_EQ(i, 5);
  // UINT64_MAX is past the int64 range, so it is the wrong type here, not missing.
  EXPECT_EQ(get_i64(o, "big", i), Field::wrong_type);
  EXPECT_EQ(get_i64(o, "f", i), Field::wrong_type);

  // Not an object: every key is missing.
  EXPECT_EQ(get_bool(Json::array({true}), "0", b), Field::missing);
  // find_key returns the address of the same element operator[] reaches, or nullptr when the key
  // is absent.
  EXPECT_EQ(find_key(o, "o"), &o["o"]);
  EXPECT_EQ(find_key(o, "absent"), nullptr);
}

TEST(JsonReader, DescribesValues) {
  struct Case {
    const char* json;
    const char* text;
  };
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"1", "integer `1`"},
      {"-3", "integer `-3`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.5", "floating point `1.5`"},
      {"1.0", "floating point `1.0`"},
      {"-2e0", "floating point `-2.0`"},
      {"1e20", "floating point `100000000000000000000.0`"},
      {"1e-7", "floating point `0.0000001`"},
      {R"("a\"b\\c\n\t\r\u0000\u001f\u007f\u00e9")", "string \"a\\\"b\\\\c\\n\\t\\r\\0\\u{1f}\\u{7f}\xC3\xA9\""},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto r = read_json_strict(c.json);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(describe_json_value(r.value), c.text);
  }
}

}  // namespace
}  // namespace orv
