#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/utf.h"

namespace orv {
namespace {

// "a" (1 byte), "é" (2), "€" (3), "😀" (4), "b" (1): 11 bytes, 6 UTF-16 units.
const std::string kMixed =
    "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
    "b";

TEST(Utf16Offset, Table) {
  struct Case {
    std::string text;
    std::uint64_t byte;
    std::uint64_t units;
  };
  const Case cases[] = {
      {"", 0, 0},
      {"", 5, 0},
      {"hello", 0, 0},
      {"hello", 3, 3},
      {"hello", 5, 5},
      {"hello", 6, 5},  // beyond the end clamps
      {"hello", UINT64_MAX, 5},
      {"\r\n", 2, 2},
      {kMixed, 1, 1},
      {kMixed, 2, 1},  // inside "é": back to its start
      {kMixed, 3, 2},
      {kMixed, 4, 2},  // inside "€"
      {kMixed, 5, 2},
      {kMixed, 6, 3},
      {kMixed, 7, 3},  // inside the emoji
      {kMixed, 9, 3},
      {kMixed, 10, 5},  // the emoji counts two units
      {kMixed, 11, 6},
      {kMixed, 1000, 6},
      // Not UTF-8: the counting rule applies byte by byte all the same.
      {"\x80\x80"
       "a",
       1, 0},  // a continuation byte at 1 moves back to 0
      {"\x80\x80"
       "a",
       2, 0},
      {"\x80\x80"
       "a",
       3, 1},
      {"\xFF"
       "a",
       1, 2},          // a lead byte of 0xF0 or more counts 2
      {"\xC3", 1, 1},  // cut-off sequence at the end
      {"\xF0\x9F", 2, 2},
      {"a\xF0\x9F", 2, 1},  // moves back over continuation bytes until the lead
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "byte " << c.byte << " of " << testing::PrintToString(c.text));
    EXPECT_EQ(utf16_offset(c.text, c.byte), c.units);
    Utf16Cursor cursor(c.text);
    EXPECT_EQ(cursor.offset(c.byte), c.units);
  }
  EXPECT_EQ(utf16_length(kMixed), 6u);
  EXPECT_EQ(utf16_length(""), 0u);
}

TEST(Utf16Offset, CursorMatchesFunctionOnRandomText) {
  std::mt19937 rng(4242);
  const std::vector<std::string> pieces = {"a",    " ",    "\n",   "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                           "\x80", "\xFF", "\xE2", "\xF0\x9F"};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];

    // Increasing offsets (with repeats and some past the end), as the scorer asks.
    Utf16Cursor up(text);
    std::uint64_t b = 0;
    while (b <= text.size() + 3) {
      ASSERT_EQ(up.offset(b), utf16_offset(text, b)) << b;
      b += rng() % 4;
    }
    // Any order still answers correctly.
    Utf16Cursor any(text);
    for (int i = 0; i < 40; ++i) {
      const std::uint64_t x = rng() % (text.size() + 5);
      ASSERT_EQ(any.offset(x), utf16_offset(text, x)) << x;
    }
  }
}

TEST(Utf8, DecodeSteps) {
  struct Case {
    std::string bytes;
    char32_t cp;
    std::size_t len;
    bool valid;
  };
  const Case cases[] = {
      {"A", U'A', 1, true},
      {std::string(1, '\0'), 0, 1, true},
      {"\xC2\x80", 0x80, 2, true},
      {"\xDF\xBF", 0x7FF, 2, true},
      {"\xE0\xA0\x80", 0x800, 3, true},
      {"\xEF\xBF\xBF", 0xFFFF, 3, true},
      {"\xF0\x90\x80\x80", 0x10000, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\x80", 0xFFFD, 1, false},      // stray continuation
      {"\xC0\x80", 0xFFFD, 1, false},  // overlong
      {"\xC1\xBF", 0xFFFD, 1, false},
      {"\xE0\x9F\xBF", 0xFFFD, 1, false},      // overlong
      {"\xF0\x8F\xBF\xBF", 0xFFFD, 1, false},  // overlong
      {"\xED\xA0\x80", 0xFFFD, 1, false},      // surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0xFFFD, 1, false},
      {"\xFF", 0xFFFD, 1, false},
      {"\xE2\x82", 0xFFFD, 1, false},  // cut off
      {"\xE2\x82"
       "A",
       0xFFFD, 1, false},  // interrupted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    const Utf8Char d = decode_utf8(c.bytes, 0);
    EXPECT_EQ(d.cp, c.cp);
    EXPECT_EQ(d.len, c.len);
    EXPECT_EQ(d.valid, c.valid);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8(kMixed));
  EXPECT_FALSE(is_valid_utf8(kMixed + "\xC3"));
}

TEST(Utf8, LossyReplacesEachMaximalIllFormedSubpart) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain \xe2\x82\xac \xf0\x9f\x98\x80", "plain \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xed\x9f\xbf\xf4\x8f\xbf\xbf", "\xed\x9f\xbf\xf4\x8f\xbf\xbf"},  // highest below the limits
      {"a\xffz", "a\ufffdz"},
      {"\xf0\x9f\x98z", "\ufffdz"},                      // a cut-off sequence is one replacement
      {"\xe2\x82", "\ufffd"},                            // also at the very end
      {"\xe2\x82\xe2\x82\xac", "\ufffd\xe2\x82\xac"},    // a new lead ends the subpart
      {"\xc0\xaf", "\ufffd\ufffd"},                      // overlong lead bytes start nothing
      {"\xe0\x80\x80", "\ufffd\ufffd\ufffd"},            // overlong: E0 needs A0..BF next
      {"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},            // a surrogate
      {"\xf4\x90\x80\x80", "\ufffd\ufffd\ufffd\ufffd"},  // beyond U+10FFFF
      {"\x80\x80", "\ufffd\ufffd"},
      // The worked example of the Unicode standard.
      {"\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64", "a\ufffd\ufffd\ufffdb\ufffdc\ufffd\ufffdd"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(lossy_utf8(in), out) << testing::PrintToString(in);

  // Any bytes come out well-formed, and well-formed text comes out unchanged.
  // Bytes drawn from the lead bytes and range edges that matter, so that both
  // well-formed and ill-formed sequences turn up often.
  const unsigned char alphabet[] = {'a',  0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                    0xC2, 0xE0, 0xE2, 0xED, 0xF0, 0xF4, 0xF5, 0xFF};
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1), length(0, 10);
  for (int round = 0; round < 5000; ++round) {
    std::string bytes(length(rng), '\0');
    for (char& b : bytes) b = static_cast<char>(alphabet[pick(rng)]);
    const std::string text = lossy_utf8(bytes);
    ASSERT_TRUE(is_valid_utf8(text)) << testing::PrintToString(bytes);
    EXPECT_EQ(lossy_utf8(text), text);
    if (is_valid_utf8(bytes)) {
      EXPECT_EQ(text, bytes);
    }
  }
}

TEST(Utf8, LossyNoNulAlsoReplacesNul) {
  using namespace std::string_literals;
  EXPECT_EQ(lossy_utf8_no_nul("a\0b\xFF\0"s),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8_no_nul("\xC3\xA9"), "\xC3\xA9");
}

TEST(HexDigit, Values) {
  // The neighbours of each range are not digits.
  const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10},  {'f', 15},   {'A', 10},
                                        {'F', 15}, {'/', -1}, {':', -1},  {'`', -1},   {'g', -1},
                                        {'@', -1}, {'G', -1}, {'\0', -1}, {'\xB0', -1}};
  for (const auto& [c, v] : cases) EXPECT_EQ(hex_digit_value(c), v) << int(c);
}

TEST(WhiteSpace, ExactlyTheUnicodeProperty) {
  const std::vector<char32_t> expected = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                          0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                          0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  std::vector<char32_t> found;
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    if (is_white_space(c)) found.push_back(c);
  EXPECT_EQ(found, expected);
  // Look-alikes that are not White_Space.
  for (char32_t c : {0x180E, 0x200B, 0x200C, 0x2060, 0xFEFF, 0x1C, 0x1F})
    EXPECT_FALSE(is_white_space(c)) << static_cast<std::uint32_t>(c);
}

TEST(WhiteSpace, Trim) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\xE3\x80\x80x\xC2\xA0", "x"},                              // U+3000, U+00A0
      {"\xE2\x80\xA8\xC2\x85line\xE2\x80\xA9", "line"},            // U+2028, U+0085, U+2029
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space stays
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},                          // so does U+FEFF
      {" \xFF"
       "a ",
       "\xFF"
       "a"},               // an invalid byte is not space
      {" \x85 ", "\x85"},  // raw 0x85 is not U+0085
      {"\xC2", "\xC2"},
      {" \xE3\x80", "\xE3\x80"},  // a cut-off U+3000 is not space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(trim_white_space(c.in), c.out);
  }
}

TEST(WhiteSpace, Words) {
  struct Case {
    std::string in;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"", {}},
      {" \n\t ", {}},
      {"one", {"one"}},
      {"  a  b\tc\r\nd ", {"a", "b", "c", "d"}},
      {"one\xC2\xA0two\xE2\x80\xA8three\xE3\x80\x80"
       "four",
       {"one", "two", "three", "four"}},
      {"x\xFFy z", {"x\xFFy", "z"}},
      {"\xFF \xFE", {"\xFF", "\xFE"}},
      {"zero\xE2\x80\x8Bwidth", {"zero\xE2\x80\x8Bwidth"}},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80!", {"caf\xC3\xA9", "\xF0\x9F\x98\x80!"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    const auto words = split_words(c.in);
    EXPECT_EQ(std::vector<std::string>(words.begin(), words.end()), c.words);
    EXPECT_EQ(count_words(c.in), c.words.size());
  }
  EXPECT_EQ(count_words(" one two three four five six seven eight nine ten eleven twelve\n"), 12u);
}

}  // namespace
}  // namespace orv
