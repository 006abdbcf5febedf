/*
 * Tests the writing side of the JSON code. json_quote escapes strings, the JsonWriter chain builds
 * nested text with commas placed for the caller, json_number prints the shortest digits that read
 * back as the same float or double, and to_json_text and value_json write nlohmann values in
 * insertion or sorted key order. Two randomized tests check the output against strtof and against
 * the strict reader, so the writer and reader must agree.
 */
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/json_read.h"

namespace orv {
namespace {

// json_quote and JsonWriter::value must give identical text for every case. Only the quote, the
// backslash and bytes below 0x20 are escaped.
TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("nul\0end", 7), R"("nul\u0000end")"},
      {"\x01\x0b\x1a\x1f", R"("\u0001\u000b\u001a\u001f")"},
      {" ", R"(" ")"},
      {"\x7f", "\"\x7f\""},                                          // DEL is not escaped
      {"a/b</script>", R"("a/b</script>")"},                         // neither is '/'
      {"\xE2\x80\xA8\xE2\x80\xA9", "\"\xE2\x80\xA8\xE2\x80\xA9\""},  // U+2028, U+2029
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"'single'", R"("'single'")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(json_quote(c.in), c.out);
    // A fresh writer per case; a single top-level value writes nothing but its literal.
    JsonWriter w;
    w.value(c.in);
    EXPECT_EQ(w.str(), c.out);
  }
}

// Long replies go to the page as ASCII: the same value, characters past ASCII as
// escapes (a surrogate pair past U+FFFF), the rest byte for byte.
TEST(JsonWriter, AsciiTextStandsForTheSameValue) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {R"(["plain",1,{"k":"v\\n\"q\""}])", R"(["plain",1,{"k":"v\\n\"q\""}])"},
      {"[\"caf\xC3\xA9\"]", R"(["caf\u00e9"])"},
      {"\"ellipsis\xE2\x80\xA6\"", R"("ellipsis\u2026")"},
      {"{\"\xD0\xB6\":\"\xF0\x9F\x98\x80\"}", R"({"\u0436":"\ud83d\ude00"})"},
      {"\"\xEF\xBF\xBF\xF4\x8F\xBF\xBF\"", R"("\uffff\udbff\udfff")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    // The leading "1" shows that the call appends instead of replacing.
    std::string got = "1";
    append_json_ascii(got, c.in);
    EXPECT_EQ(got, "1" + c.out);
    // Parsing both sides with nlohmann shows that the escaped text stands for the same value as
    // the input.
    EXPECT_EQ(nlohmann::json::parse(got.substr(1)), nlohmann::json::parse(c.in));
  }
}

TEST(JsonWriter, EveryControlCharacter) {
  for (int c = 0; c < 0x20; ++c) {
    std::string expected;
    switch (c) {
      case '\b':
        expected = "\\b";
        break;
      case '\f':
        expected = "\\f";
        break;
      case '\n':
        expected = "\\n";
        break;
      case '\r':
        expected = "\\r";
        break;
      case '\t':
        expected = "\\t";
        break;
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        expected = buf;
      }
    }
    EXPECT_EQ(json_quote(std::string(1, static_cast<char>(c))), "\"" + expected + "\"") << c;
  }
  // Every byte from 0x20 up other than quote and backslash is copied unchanged.
  for (int c = 0x20; c < 0x100; ++c) {
    // Bytes 0x80 to 0xFF on their own are not valid UTF-8, yet they are copied unchanged, so
    // json_quote does not check encoding.
    if (c == '"' || c == '\\') continue;
    const std::string s(1, static_cast<char>(c));
    EXPECT_EQ(json_quote(s), "\"" + s + "\"") << c;
  }
}

// json_number for a float gives the fewest digits that read back to the same float. Integral
// values drop ".0", and NaN and both infinities become null. JsonWriter::value must agree.
TEST(JsonWriter, FloatShortestForm) {
  struct Case {
    float v;
    const char* out;
  };
  const Case cases[] = {
      {0.1f, "0.1"},  // from the float itself, not 0.10000000149011612
      {1.0f, "1"},
      {-2.5f, "-2.5"},
      {0.0f, "0"},
      {-0.0f, "-0"},
      {1e-45f, "1e-45"},  // smallest subnormal
      {FLT_MIN, "1.1754944e-38"},
      {FLT_MAX, "3.4028235e+38"},
      {1e20f, "1e+20"},
      {16777216.0f, "16777216"},
      {-3.1415927f, "-3.1415927"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(json_number(c.v), c.out);
    JsonWriter w;
    w.value(c.v);
    EXPECT_EQ(w.str(), c.out);
  }
}

// The double overload follows the same rule at double precision. 0.1f widened to double is a
// different number from 0.1, so it needs 17 digits.
TEST(JsonWriter, DoubleShortestForm) {
  struct Case {
    double v;
    const char* out;
  };
  const Case cases[] = {
      {0.1, "0.1"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {1.0 / 3.0, "0.3333333333333333"},
      {-1.5, "-1.5"},
      {5e-324, "5e-324"},
      {DBL_MAX, "1.7976931348623157e+308"},
      {1e21, "1e+21"},
      {123456789.0, "123456789"},
      {std::nan(""), "null"},
      {-HUGE_VAL, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(json_number(c.v), c.out);
  }
}

// Where plain notation is shorter it still carries only the shortest round-trip
// digits, padded with zeros, never the value's exact integer digits.
TEST(JsonWriter, LargeAndSmallValuesKeepOnlyTheShortestDigits) {
  struct FloatCase {
    float v;
    const char* out;
  };
  // Trace: 123456789.0f is stored as 123456792. Its shortest round-trip digits are 12345679,
  // padded with one zero to nine digits. 1e9f instead takes the exponent form, with a sign and at
  // least two exponent digits.
  const FloatCase floats[] = {
      {-969430016.0f, "-969430000"},
      {123456789.0f, "123456790"},  // the float is 123456792
      {987654321.0f, "987654340"},  // the float is 987654336
      {2147483648.0f, "2147483600"},
      {4294967296.0f, "4294967300"},
      {-16777218.0f, "-16777218"},
      {1e9f, "1e+09"},
      {3.4e9f, "3.4e+09"},
      {1e-3f, "0.001"},
      {0.3f, "0.3"},
      {-0.0625f, "-0.0625"},
      {1.5e-5f, "1.5e-05"},
      {1.25e-7f, "1.25e-07"},
  };
  for (const auto& c : floats) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(json_number(c.v), c.out);
  }
  struct DoubleCase {
    double v;
    const char* out;
  };
  // 2^63 as a double prints its 16 shortest digits padded to 19 places. -1e15-1 is exact in a
  // double and needs all 16 digits.
  const DoubleCase doubles[] = {
      {123456789012345678901.0, "123456789012345680000"},
      {9223372036854775808.0, "9223372036854776000"},
      {-1e15 - 1, "-1000000000000001"},
      {1e-7, "1e-07"},
      {0.000123, "0.000123"},
  };
  for (const auto& c : doubles) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(json_number(c.v), c.out);
  }
}

// Significant digits of a written number: leading zeros, the point, the sign,
// the exponent and trailing zeros of the integer part do not count.
std::size_t significant_digits(const std::string& s) {
  // Everything before any 'e', reduced to digits. For example, "-1.25e-07" gives "125" (3),
  // "969430000" gives "96943" (5), and "0.001" gives "1".
  std::string d;
  for (char c : s.substr(0, s.find('e')))
    if (c >= '0' && c <= '9') d += c;
  d.erase(0, d.find_first_not_of('0'));
  while (!d.empty() && d.back() == '0') d.pop_back();
  // A zero such as "0" strips to nothing but still counts as one digit.
  return d.empty() ? 1 : d.size();
}

// Every written float reads back as the same float and no shorter digit string does.
TEST(JsonWriter, FloatsRoundTripOverRandomBits) {
  // A fixed seed makes every run test the same 20000 patterns.
  std::mt19937 rng(20261216);
  for (int i = 0; i < 20000; ++i) {
    // Any 32-bit pattern can come up, including NaNs, infinities, subnormals and negative zero.
    const std::uint32_t bits = rng();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    const std::string s = json_number(f);
    if (!std::isfinite(f)) {
      EXPECT_EQ(s, "null");
      continue;
    }
    const float back = std::strtof(s.c_str(), nullptr);
    // Comparing bits, not values, tells -0 from 0. Non-finite values are already handled above.
    ASSERT_EQ(std::memcmp(&back, &f, sizeof f), 0) << s;
    // No decimal with one digit fewer reads back: try the nearest such value
    // and its neighbours in the last place.
    const std::size_t k = significant_digits(s);
    if (k > 1) {
      char near[64];
      std::snprintf(near, sizeof near, "%.*e", static_cast<int>(k) - 2, static_cast<double>(f));
      const std::string text(near);
      const auto e = text.find('e');
      const double mantissa = std::strtod(text.substr(0, e).c_str(), nullptr);
      const int exponent = std::atoi(text.c_str() + e + 1);
      // One unit in the last place of the shortened mantissa.
      const double step = std::pow(10.0, -(static_cast<int>(k) - 2));
      for (int d = -1; d <= 1; ++d) {
        char cand[64];
        // If mantissa+step reaches 10, the candidate is written like "10e+09", which is still a
        // valid decimal for strtof.
        std::snprintf(cand, sizeof cand, "%.*fe%d", static_cast<int>(k) - 2, mantissa + d * step, exponent);
        const float other = std::strtof(cand, nullptr);
        ASSERT_NE(std::memcmp(&other, &f, sizeof f), 0) << s << " but " << cand << " reads back too";
      }
    }
    // The text is a JSON number for the strict reader too.
    ASSERT_TRUE(read_json_strict(s).ok) << s;
  }
}

// Both signed extremes and the unsigned maximum print exactly. A uint8_t prints as a number, not a
// character, and commas come between elements automatically.
TEST(JsonWriter, Integers) {
  JsonWriter w;
  w.begin_array()
      .value(std::numeric_limits<std::int64_t>::min())
      .value(std::numeric_limits<std::int64_t>::max())
      .value(std::numeric_limits<std::uint64_t>::max())
      .value(0)
      .value(-1)
      .value(static_cast<std::uint8_t>(200))
      .value_u64(7)
      .value_i64(-7)
      .end_array();
  EXPECT_EQ(w.str(), "[-9223372036854775808,9223372036854775807,18446744073709551615,0,-1,200,7,-7]");
}

// Keys appear in call order, not sorted. The NaN float becomes null, -3.0f becomes -3, and the
// text given to raw is inserted as one element.
TEST(JsonWriter, StructureAndKeyOrder) {
  JsonWriter w;
  w.begin_object()
      .key("ll")
      .value(-2.25f)
      .key("fd")
      .value(std::numeric_limits<float>::quiet_NaN())
      .key("n")
      .value(std::uint64_t{2})
      .key("tokens")
      .begin_array()
      .begin_object()
      .key("s")
      .value(0)
      .key("e")
      .value(3)
      .key("ll")
      .value(-1.5f)
      .end_object()
      .begin_object()
      .key("s")
      .value(3)
      .key("e")
      .value(5)
      .key("ll")
      .value(-3.0f)
      .end_object()
      .end_array()
      .key("empty_a")
      .begin_array()
      .end_array()
      .key("empty_o")
      .begin_object()
      .end_object()
      .key("nested")
      .begin_array()
      .begin_array()
      .value(true)
      .end_array()
      .value(false)
      .end_array()
      .key("raw")
      .raw(R"({"pre":[1,2]})")
      .key("str")
      .value("x")
      .key("bino")
      .null()
      .key("z")
      .value(nullptr)
      .end_object();
  EXPECT_EQ(w.str(), R"({"ll":-2.25,"fd":null,"n":2,"tokens":[{"s":0,"e":3,"ll":-1.5},{"s":3,"e":5,"ll":-3}],)"
                     R"("empty_a":[],"empty_o":{},"nested":[[true],false],"raw":{"pre":[1,2]},"str":"x",)"
                     R"("bino":null,"z":null})");

  JsonWriter arr;
  // Raw text counts as an element for comma placement just like value.
  arr.begin_array().raw("1").raw(R"("two")").value("three").end_array();
  EXPECT_EQ(arr.str(), R"([1,"two","three"])");

  JsonWriter top;
  // take gives the same text str would for this writer.
  top.value("only");
  EXPECT_EQ(top.take(), R"("only")");
}

TEST(JsonWriter, NlohmannValues) {
  // Keys that sort differently by byte than by insertion.
  const auto doc = nlohmann::ordered_json::parse(
      R"({"b":1,"a":{"y":[0.1,-0,1e300],"x":"\u0001\u2028"},"B":null,"\u00e9":true,"A":18446744073709551615,"c":-5})");
  EXPECT_EQ(to_json_text(doc),
            "{\"b\":1,\"a\":{\"y\":[0.1,0,1e+300],\"x\":\"\\u0001\xE2\x80\xA8\"},\"B\":null,"
            "\"\xC3\xA9\":true,\"A\":18446744073709551615,\"c\":-5}");
  EXPECT_EQ(to_json_text(doc, KeyOrder::sorted),
            "{\"A\":18446744073709551615,\"B\":null,\"a\":{\"x\":\"\\u0001\xE2\x80\xA8\",\"y\":[0.1,0,1e+300]},"
            "\"b\":1,\"c\":-5,\"\xC3\xA9\":true}");
  // nlohmann::json keeps its keys in byte order already.
  EXPECT_EQ(to_json_text(nlohmann::json::parse(R"({"b":[1.5],"a":"\/"})")), R"({"a":"/","b":[1.5]})");

  // A double -0.0 keeps its sign, unlike the parsed -0 above.
  nlohmann::ordered_json odd = {{"nan", std::nan("")}, {"neg", -0.0}};
  EXPECT_EQ(to_json_text(odd), R"({"nan":null,"neg":-0})");

  JsonWriter w;
  // value_json embeds a nlohmann value as one element, in the key order asked for.
  w.begin_object().key("flags").value_json(doc["a"], KeyOrder::sorted).key("k").value(1).end_object();
  EXPECT_EQ(w.str(), "{\"flags\":{\"x\":\"\\u0001\xE2\x80\xA8\",\"y\":[0.1,0,1e+300]},\"k\":1}");
}

// Whatever valid UTF-8 goes in comes back from the strict reader unchanged.
TEST(JsonWriter, StringsRoundTripThroughStrictReader) {
  std::mt19937 rng(7);
  // The pool holds the characters that need escaping and both sides of each UTF-8 length boundary
  // (0x7F/0x80, 0x7FF/0x800, 0xFFFF/0x10000) up to 0x10FFFF.
  const char32_t pool[] = {0x00,   0x01,   0x08,   0x09,   0x0A,    0x0C,    0x0D,    0x1F,  0x20,
                           '"',    '\\',   '/',    'a',    0x7F,    0x80,    0xE9,    0x7FF, 0x800,
                           0x2028, 0xFEFF, 0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
  for (int i = 0; i < 2000; ++i) {
    std::string s;
    // From 0 to 11 characters, so the empty string is tested too.
    const int n = static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) {
      const char32_t c = pool[rng() % std::size(pool)];
      // Manual UTF-8 encoding with one, two, three or four bytes by code point range. The pool
      // holds no surrogates, so every result is valid UTF-8.
      if (c < 0x80) {
        s.push_back(static_cast<char>(c));
      } else if (c < 0x800) {
        s.push_back(static_cast<char>(0xC0 | (c >> 6)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else if (c < 0x10000) {
        s.push_back(static_cast<char>(0xE0 | (c >> 12)));
        s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      } else {
        s.push_back(static_cast<char>(0xF0 | (c >> 18)));
        s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    const auto r = read_json_strict(json_quote(s));
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.value.get<std::string>(), s);
  }
}

}  // namespace
}  // namespace orv
