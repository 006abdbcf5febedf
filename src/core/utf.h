// UTF-8 helpers: UTF-16 offsets, decoding and encoding, Unicode White_Space,
// trimming and word splitting; and the value of a hex digit. Pure functions,
// callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// UTF-16 offset of a byte offset into UTF-8 text. The byte offset is clamped to
// the text's length and moved back to the start of the character it falls in;
// then the bytes before it are counted: a byte below 0x80 counts 1, a continuation
// byte (0x80..0xBF) 0, a lead byte 0xC0..0xEF 1, a lead byte 0xF0.. 2. Works on any
// bytes (invalid UTF-8 included) and never fails.
std::uint64_t utf16_offset(std::string_view text, std::uint64_t byte_offset);

// utf16_offset(text, text.size()).
std::uint64_t utf16_length(std::string_view text);

// Same answers as utf16_offset for one text, in amortised O(1) per call when the
// byte offsets asked for do not decrease (any order is still answered correctly).
// The text must outlive the cursor.
class Utf16Cursor {
 public:
  explicit Utf16Cursor(std::string_view text) : text_(text) {}
  std::uint64_t offset(std::uint64_t byte_offset);

 private:
  std::string_view text_;
  std::size_t pos_ = 0;      // byte position already counted up to
  std::uint64_t units_ = 0;  // UTF-16 units of text_[0, pos_)
};

// One step of UTF-8 decoding.
struct Utf8Char {
  char32_t cp;      // the code point; U+FFFD when !valid
  std::size_t len;  // bytes taken, at least 1 (while bytes remain)
  bool valid;
};

// Decodes the character at `pos` (< text.size()). Overlong forms, surrogates,
// code points above U+10FFFF, stray continuation bytes and cut-off sequences are
// invalid: such a step takes exactly one byte.
Utf8Char decode_utf8(std::string_view text, std::size_t pos);

// Whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Appends the code point's UTF-8 bytes (1 to 4; a surrogate is encoded as it is,
// as WTF-8 does).
void append_utf8(std::string& out, char32_t cp);

// The bytes as UTF-8 text, each maximal ill-formed subpart replaced by one U+FFFD
// (the Unicode best practice: a cut-off sequence is one replacement, a byte that
// cannot start or continue one is one replacement). Unlike decode_utf8, which
// steps over a bad sequence one byte at a time.
std::string lossy_utf8(std::string_view bytes);

// lossy_utf8, with each NUL byte also made U+FFFD: text for a channel that takes
// only NUL-terminated UTF-8 (a GLib string).
std::string lossy_utf8_no_nul(std::string_view bytes);

// The value of a hex digit (0-9, a-f, A-F), or -1 for any other byte.
int hex_digit_value(char c);

// The Unicode White_Space property: U+0009..000D, 0020, 0085, 00A0, 1680,
// 2000..200A, 2028, 2029, 202F, 205F, 3000.
bool is_white_space(char32_t c);

// In the text helpers below an invalid byte counts as one character that is not
// white space.

// `text` without White_Space at either end (a view into `text`).
std::string_view trim_white_space(std::string_view text);

// The maximal runs of characters that are not White_Space, in order (views into
// `text`); no empty words.
std::vector<std::string_view> split_words(std::string_view text);

// split_words(text).size(), without building the list.
std::size_t count_words(std::string_view text);

}  // namespace orv
