// The UTF-8 helpers on any bytes, and round trips on valid text: UTF-8 to UTF-16
// and back, and through a JSON string literal and back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/json_read.h"
#include "core/utf.h"
#include "fuzz_check.h"

using namespace orv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);

  // Any bytes.
  const std::string lossy = lossy_utf8(bytes);
  FUZZ_CHECK(is_valid_utf8(lossy));
  FUZZ_CHECK(lossy_utf8(lossy) == lossy);
  bool all_valid = true;
  std::size_t steps = 0;
  for (std::size_t i = 0; i < bytes.size(); ++steps) {
    const Utf8Char c = decode_utf8(bytes, i);
    FUZZ_CHECK(c.len >= 1 && i + c.len <= bytes.size());
    all_valid = all_valid && c.valid;
    i += c.len;
  }
  FUZZ_CHECK(all_valid == is_valid_utf8(bytes));
  // UTF-16 offsets: the cursor answers as the plain count, in order and out of it.
  Utf16Cursor cursor(bytes);
  for (std::size_t at = 0; at <= bytes.size(); at += 1 + at / 3)
    FUZZ_CHECK(cursor.offset(at) == utf16_offset(bytes, at));
  FUZZ_CHECK(cursor.offset(0) == 0);
  FUZZ_CHECK(utf16_offset(bytes, bytes.size() + 7) == utf16_length(bytes));
  // Words and trimming agree.
  const auto words = split_words(bytes);
  FUZZ_CHECK(words.size() == count_words(bytes));
  for (auto w : words) FUZZ_CHECK(!w.empty() && trim_white_space(w) == w);
  const std::string_view trimmed = trim_white_space(bytes);
  if (!words.empty()) {
    FUZZ_CHECK(trimmed.data() == words.front().data());
    FUZZ_CHECK(trimmed.data() + trimmed.size() == words.back().data() + words.back().size());
  } else {
    FUZZ_CHECK(trimmed.empty());
  }

  if (!all_valid) return 0;
  // Valid text: lossy is the identity; UTF-16 and back gives the same bytes, and
  // the UTF-16 length is the count of its units.
  FUZZ_CHECK(lossy == bytes);
  std::vector<char16_t> units;
  for (std::size_t i = 0; i < bytes.size();) {
    const Utf8Char c = decode_utf8(bytes, i);
    if (c.cp >= 0x10000) {
      units.push_back(static_cast<char16_t>(0xD800 + ((c.cp - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c.cp - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(c.cp));
    }
    i += c.len;
  }
  FUZZ_CHECK(utf16_length(bytes) == units.size());
  std::string back;
  for (std::size_t k = 0; k < units.size(); ++k) {
    char32_t cp = units[k];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      FUZZ_CHECK(k + 1 < units.size());
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++k] - 0xDC00);
    }
    append_utf8(back, cp);
  }
  FUZZ_CHECK(back == bytes);
  // Through a JSON string literal: both quoting forms read back byte for byte.
  std::string out;
  FUZZ_CHECK(read_json_string_wtf8(json_quote_wtf8(bytes), out) && out == bytes);
  const JsonReadResult r = read_json_strict(json_quote(bytes));
  FUZZ_CHECK(r.ok && r.value.is_string() && r.value.get_ref<const std::string&>() == bytes);
  return 0;
}
