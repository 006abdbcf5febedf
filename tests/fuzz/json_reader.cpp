// The strict JSON reader under every combination of its options, and the check
// and the string-literal reader beside it. The first byte picks the options; the
// rest is the text.
#include <cstddef>
#include <cstdint>

#include "core/json.h"
#include "core/json_read.h"
#include "core/utf.h"
#include "fuzz_check.h"

using namespace orv;

namespace {

JsonReadOptions options_from(std::uint8_t bits) {
  JsonReadOptions o;
  o.top_level = bits & 1 ? DuplicateKeys::keep_last : DuplicateKeys::reject;
  o.nested = bits & 2 ? DuplicateKeys::keep_last : DuplicateKeys::reject;
  o.skip_too_deep = bits & 4;
  o.lone_surrogates_as_replacement = bits & 8;
  o.overflow_as_infinity = bits & 16;
  if (bits & 32) o.max_depth = 3;
  return o;
}

JsonReadOptions most_lenient() {
  JsonReadOptions o = options_from(1 | 2 | 4 | 8 | 16);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const JsonReadOptions opts = options_from(data[0]);
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  const bool json = fuzz::is_json_text(text);

  const JsonReadResult r = read_json_strict(text, opts);
  FUZZ_CHECK(is_json_value(text, opts) == r.ok);  // checking answers as reading
  // A string literal alone reads the same through the literal reader (which keeps
  // a lone surrogate in a form that is not UTF-8, where the reader refuses it).
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    std::string literal;
    const bool read = read_json_string_wtf8(text, literal);
    if (r.ok && r.value.is_string()) FUZZ_CHECK(read);
    if (read && is_valid_utf8(literal)) FUZZ_CHECK(r.ok && literal == r.value.get<std::string>());
  }
  // Whatever any option set takes is JSON text ...
  if (r.ok) FUZZ_CHECK(json);
  if (!r.ok) FUZZ_CHECK(!r.error.empty());
  // ... and with every leniency on (no depth limit left to fail), all JSON text is taken.
  const JsonReadResult all = read_json_strict(text, most_lenient());
  FUZZ_CHECK(all.ok == json);
  if (r.ok) FUZZ_CHECK(all.ok);  // leniency never refuses more

  if (r.ok) {
    // Written, read and written again: the same value, and the text settles.
    const std::string w1 = to_json_text(r.value);
    const JsonReadResult again = read_json_strict(w1, opts);
    FUZZ_CHECK(again.ok);
    const std::string w2 = to_json_text(again.value);
    FUZZ_CHECK(nlohmann::json::parse(w1) == nlohmann::json::parse(w2));
    const JsonReadResult third = read_json_strict(w2, opts);
    FUZZ_CHECK(third.ok);
    FUZZ_CHECK(to_json_text(third.value) == w2);
  }
  return 0;
}
