// Compact JSON writer: the one place where the program turns values into JSON text.
// A writer is a plain value: one thread at a time.
//
// Strings escape exactly `"` and `\`, \b \f \n \r \t, and every other byte below
// 0x20 as \u00xx (lower-case hex); everything else, DEL, U+2028 and '/' included,
// is copied as is (callers hand in UTF-8). Integers are written in decimal. Floats
// and doubles take the fewest significant digits that read back to the same value,
// made by std::to_chars from the value's own type (0.1f writes "0.1"), in plain or
// exponent form, whichever is shorter ("1e+20", "1e-45", and -969430016.0f as
// "-969430000"); either is a valid JSON number. NaN and the infinities write null.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orv {

// Appends `s` as a quoted JSON string to `out`.
void append_json_string(std::string& out, std::string_view s);

// `s` as a quoted JSON string.
std::string json_quote(std::string_view s);

// As json_quote, but a surrogate code point encoded in three bytes (ED A0..BF xx,
// as read_json_string_wtf8 keeps a lone surrogate escape) is written as its
// \udxxx escape, so JavaScript gets back the very string it sent.
std::string json_quote_wtf8(std::string_view s);

// Appends JSON text (valid UTF-8) with every character past ASCII written as its
// \u escape, a pair of them past U+FFFF: only a string can hold such a character,
// so the text stands for the same value.
void append_json_ascii(std::string& out, std::string_view json_text);

// Shortest round-trip text of a float / double; "null" when not finite.
std::string json_number(float v);
std::string json_number(double v);

// How object keys of an nlohmann value are written.
enum class KeyOrder {
  as_stored,  // the value's own order (document order for ordered_json)
  sorted,     // ascending byte order
};

// Streaming writer. Commas and colons are placed automatically; the caller gives
// keys in the order they must appear. Every call returns *this for chaining:
//   w.begin_object().key("n").value(7).key("ll").value(-2.5f).end_object();
// Misuse (a value where a key is due, unbalanced ends) is a programming error and
// is not diagnosed beyond what the output shows.
class JsonWriter {
 public:
  JsonWriter() = default;

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view k);

  JsonWriter& value(std::string_view s);
  JsonWriter& value(const std::string& s) { return value(std::string_view(s)); }
  JsonWriter& value(const char* s) { return value(std::string_view(s)); }
  JsonWriter& value(bool b);
  JsonWriter& value(std::nullptr_t) { return null(); }
  JsonWriter& value(float v);
  JsonWriter& value(double v);
  template <std::integral T>
  requires(!std::same_as<T, bool>) JsonWriter& value(T v) {
    if constexpr (std::is_signed_v<T>)
      return value_i64(static_cast<std::int64_t>(v));
    else
      return value_u64(static_cast<std::uint64_t>(v));
  }
  JsonWriter& value_i64(std::int64_t v);
  JsonWriter& value_u64(std::uint64_t v);
  JsonWriter& null();

  // An nlohmann value, written compactly with the rules above (its floats are
  // doubles). nlohmann::json keeps keys sorted by byte already.
  JsonWriter& value_json(const nlohmann::json& v);
  JsonWriter& value_json(const nlohmann::ordered_json& v, KeyOrder order = KeyOrder::as_stored);

  // Appends already-encoded JSON as the next value, unchecked.
  JsonWriter& raw(std::string_view json);

  const std::string& str() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  std::string out_;
  // One entry per open container: true once it holds something.
  std::vector<bool> nonempty_;
  bool after_key_ = false;
};

// Compact text of an nlohmann value through JsonWriter.
std::string to_json_text(const nlohmann::json& v);
std::string to_json_text(const nlohmann::ordered_json& v, KeyOrder order = KeyOrder::as_stored);

}  // namespace orv
