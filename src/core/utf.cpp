/*
 * Text helpers over UTF-8 byte strings: UTF-16 offsets counted from lead bytes, strict decoding
 * and encoding, lossy repair that replaces bad bytes with U+FFFD, and trimming and word splitting
 * by Unicode white space. decode_utf8 is the shared decoder, and for_each_char builds on it so
 * that invalid bytes act as one-byte non-space characters.
 */
#include "core/utf.h"

#include <algorithm>

namespace orv {

namespace {

inline bool is_continuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// UTF-16 units contributed by one byte, counted byte by byte.
inline unsigned units_of(unsigned char c) {
  // Counting goes byte by byte. Leads of 1- to 3-byte forms add one unit, four-byte leads add two
  // for the surrogate pair, and continuations add none; e.g. C3 A9 counts 1 and F0 9F 98 80 counts
  // 2.
  if (c < 0x80) return 1;
  if (c <= 0xBF) return 0;
  if (c <= 0xEF) return 1;
  return 2;
}

// The clamped byte offset, moved back to the start of its character.
inline std::size_t char_start(std::string_view text, std::uint64_t byte_offset) {
  // An offset inside a character moves back to its lead, e.g. in 61 C3 A9 offset 2 gives 1; the
  // size check keeps the loop from reading past the end.
  std::size_t b = static_cast<std::size_t>(std::min<std::uint64_t>(byte_offset, text.size()));
  while (b > 0 && b < text.size() && is_continuation(static_cast<unsigned char>(text[b]))) --b;
  return b;
}

}  // namespace

std::uint64_t utf16_offset(std::string_view text, std::uint64_t byte_offset) {
  const std::size_t b = char_start(text, byte_offset);
  std::uint64_t units = 0;
  for (std::size_t i = 0; i < b; ++i) units += units_of(static_cast<unsigned char>(text[i]));
  return units;
}

std::uint64_t utf16_length(std::string_view text) { return utf16_offset(text, text.size()); }

// Walks from the cached pos_ forward or back to the target, so nearby successive offsets cost only
// the bytes between them.
std::uint64_t Utf16Cursor::offset(std::uint64_t byte_offset) {
  const std::size_t b = char_start(text_, byte_offset);
  if (b >= pos_) {
    for (; pos_ < b; ++pos_) units_ += units_of(static_cast<unsigned char>(text_[pos_]));
  } else {
    // Going back subtracts the byte just before pos_, undoing exactly what the forward walk added.
    for (; pos_ > b; --pos_) units_ -= units_of(static_cast<unsigned char>(text_[pos_ - 1]));
  }
  return units_;
}

Utf8Char decode_utf8(std::string_view text, std::size_t pos) {
  constexpr Utf8Char bad{U'\uFFFD', 1, false};
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // pos must lie inside text, because its byte is read without a check.
  const unsigned char c0 = at(pos);
  if (c0 < 0x80) return {c0, 1, true};
  std::size_t len;
  char32_t cp;
  char32_t min;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    len = 2, cp = c0 & 0x1F, min = 0x80;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    len = 3, cp = c0 & 0x0F, min = 0x800;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    len = 4, cp = c0 & 0x07, min = 0x10000;
  } else {
    return bad;  // continuation byte, C0/C1 or F5..FF
  }
  // A sequence cut off by the end of text is invalid.
  if (text.size() - pos < len) return bad;
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char c = at(pos + i);
    if (!is_continuation(c)) return bad;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Rejects overlong forms (e.g. E0 80 80 decodes to 0, below 0x800), surrogates and values above
  // U+10FFFF. Bad results have length 1, so callers resume at the next byte.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return bad;
  return {cp, len, true};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // e.g. U+00E9 gives C3 A9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Char c = decode_utf8(text, i);
    if (!c.valid) return false;
    i += c.len;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = at(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Continuation bytes the lead byte needs, and the range of the first of
    // them (narrower after E0, ED, F0 and F4: no overlongs, surrogates or
    // code points above U+10FFFF).
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // The lead byte and as many fitting continuation bytes as follow it.
    std::size_t len = 1;
    // Stops at the first byte that does not fit; e.g. E2 82 41 takes E2 82 as one replaced run and
    // then emits the A.
    while (len <= need && i + len < bytes.size()) {
      const unsigned char t = at(i + len);
      const bool fits = len == 1 ? (t >= lo && t <= hi) : is_continuation(t);
      if (!fits) break;
      ++len;
    }
    // Only a complete sequence is copied; a byte that cannot start one (need 0, such as 80 or F5)
    // becomes its own U+FFFD.
    if (need > 0 && len == need + 1)
      out.append(bytes.substr(i, len));
    else
      out += "\xEF\xBF\xBD";
    i += len;
  }
  return out;
}

std::string lossy_utf8_no_nul(std::string_view bytes) {
  std::string out = lossy_utf8(bytes);
  // The search resumes at the replacement's first byte, which is not NUL, so each NUL is replaced
  // once.
  for (auto at = out.find('\0'); at != std::string::npos; at = out.find('\0', at)) out.replace(at, 1, "\xEF\xBF\xBD");
  return out;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_white_space(char32_t c) {
  // The Unicode White_Space code points.
  switch (c) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// Calls f(start, len, is_space) for each character (an invalid byte is one
// non-space character).
template <typename F>
void for_each_char(std::string_view text, F f) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    f(i, c.len, c.valid && is_white_space(c.cp));
    i += c.len;
  }
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = text.size(), end = 0;
  for_each_char(text, [&](std::size_t at, std::size_t len, bool space) {
    if (space) return;
    if (begin == text.size()) begin = at;
    end = at + len;
  });
  // begin stays at text.size() when no non-space character was seen, so empty or all-space text
  // yields an empty view at its end.
  if (begin >= end) return text.substr(text.size());
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  bool in_word = false;
  for_each_char(text, [&](std::size_t at, std::size_t, bool space) {
    if (space && in_word) {
      // Words are views into text and stay valid only while its bytes do.
      words.push_back(text.substr(start, at - start));
      in_word = false;
    } else if (!space && !in_word) {
      start = at;
      in_word = true;
    }
  });
  if (in_word) words.push_back(text.substr(start));
  return words;
}

std::size_t count_words(std::string_view text) {
  std::size_t n = 0;
  bool in_word = false;
  for_each_char(text, [&](std::size_t, std::size_t, bool space) {
    // Counts the same words split_words would return, without storing them.
    if (!space && !in_word) ++n;
    in_word = !space;
  });
  return n;
}

}  // namespace orv
