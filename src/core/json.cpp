/*
 * Writes JSON text in the program's own byte-exact form. append_json_string does the string
 * escaping, and json_quote, json_quote_wtf8 and every JsonWriter key and string value go through
 * it. Numbers go through to_chars, and non-finite floats become null. JsonWriter keeps one flag
 * per open container so it knows when a comma is due. write_value walks an nlohmann value into a
 * JsonWriter, sorting object keys when asked, so to_json_text escapes exactly as hand-built output
 * does.
 */
#include "core/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/utf.h"

namespace orv {

// Byte-exact escaping is part of the program's output format, so it is ours and
// not nlohmann's dump() (which escapes differently and can throw on bad UTF-8).
void append_json_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  // Unchanged bytes are copied in stretches, not one by one: for "a\nb" the "a" is appended when
  // the newline is met, and the "b" at the end.
  std::size_t run = 0;  // start of bytes copied unchanged
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Bytes from 0x80 up pass untouched, so UTF-8 is copied as it is. Only control bytes below
    // 0x20, the quote and the backslash are escaped.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

std::string json_quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_json_string(out, s);
  return out;
}

void append_json_ascii(std::string& out, std::string_view json_text) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto unit = [&out](char32_t v) {
    const char e[] = {'\\', 'u', kHex[(v >> 12) & 15], kHex[(v >> 8) & 15], kHex[(v >> 4) & 15], kHex[v & 15]};
    out.append(e, sizeof e);
  };
  // ASCII bytes are copied as they are, so quotes and escapes already in json_text stay. Only
  // multibyte sequences are turned into escapes.
  for (std::size_t i = 0; i < json_text.size();) {
    const auto c = static_cast<unsigned char>(json_text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const Utf8Char u = decode_utf8(json_text, i);
    i += u.len;
    if (u.cp >= 0x10000) {
      unit(0xD800 + ((u.cp - 0x10000) >> 10));
      unit(0xDC00 + ((u.cp - 0x10000) & 0x3FF));
    } else {
      unit(u.cp);
    }
  }
}

std::string json_quote_wtf8(std::string_view s) {
  std::string out;
  std::size_t from = 0;
  std::string plain;
  out += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    // Looks for the three-byte form ED A0..BF xx, which encodes a lone surrogate (U+D800 to
    // U+DFFF) that strict UTF-8 rejects. Any other byte is left for the normal escaping.
    if (b0 != 0xED || i + 2 >= s.size()) continue;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    const auto b2 = static_cast<unsigned char>(s[i + 2]);
    if (b1 < 0xA0 || b1 > 0xBF || (b2 & 0xC0) != 0x80) continue;
    plain.clear();
    // The text before the surrogate is escaped normally. append_json_string adds its own quotes,
    // so the copy leaves out the first and last byte.
    append_json_string(plain, s.substr(from, i - from));
    out.append(plain, 1, plain.size() - 2);
    const unsigned unit = 0xD000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\u%04x", unit);
    out += esc;
    // Steps over both continuation bytes, so the next plain stretch starts just past the sequence.
    i += 2;
    from = i + 1;
  }
  plain.clear();
  append_json_string(plain, s.substr(from));
  out.append(plain, 1, plain.size() - 2);
  out += '"';
  return out;
}

namespace {

template <typename F>
void append_float(std::string& out, F v) {
  // NaN and the infinities have no JSON form.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // The plain form of to_chars picks the notation with fewer characters, but in
  // plain notation it writes a large value's exact integer digits
  // (-969430016, not -969430000). Keep its choice of notation and take the
  // digits from the scientific form, which are the shortest that round-trip.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  const std::string_view chosen(buf, static_cast<std::size_t>(r.ptr - buf));
  // A scientific choice such as 1e+20 is kept exactly as to_chars wrote it.
  if (chosen.find('e') != std::string_view::npos) {
    out += chosen;
    return;
  }
  char sci[64];
  auto rs = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  std::string_view s(sci, static_cast<std::size_t>(rs.ptr - sci));
  if (s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  const auto e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  // Skips a leading '+' in the exponent, since from_chars does not accept one.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exponent);
  // The decimal point stands after `point` digits.
  const int n = static_cast<int>(digits.size());
  // For -969430016.0f the scientific form is -9.6943e+08: digits 96943, point 9, so the output is
  // -969430000. For 0.00125 (1.25e-03) the point is -2, giving "0." then "00" then "125". For 12.5
  // (1.25e+01) the point is 2, giving 12.5.
  const int point = exponent + 1;
  if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else if (point > 0) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  }
}

template <typename I>
void append_int(std::string& out, I v) {
  // 24 characters hold any 64-bit integer with its sign.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

std::string json_number(float v) {
  std::string s;
  append_float(s, v);
  return s;
}

std::string json_number(double v) {
  std::string s;
  append_float(s, v);
  return s;
}

// A value right after a key takes no comma. Inside a container, every value except the first is
// preceded by a comma. At the top level nothing is added.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!nonempty_.empty()) {
    if (nonempty_.back()) out_.push_back(',');
    nonempty_.back() = true;
  }
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  nonempty_.push_back(false);
  return *this;
}

// Writes the brace as asked and drops the innermost container's flag. The brace is not checked
// against the begin call it closes.
JsonWriter& JsonWriter::end_object() {
  out_.push_back('}');
  if (!nonempty_.empty()) nonempty_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  nonempty_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  out_.push_back(']');
  if (!nonempty_.empty()) nonempty_.pop_back();
  return *this;
}

// A key counts as the container's next item for commas. after_key_ then keeps its value from
// adding one: key("a"), value(1), key("b") gives "a":1,"b".
JsonWriter& JsonWriter::key(std::string_view k) {
  before_value();
  append_json_string(out_, k);
  out_.push_back(':');
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view s) {
  before_value();
  append_json_string(out_, s);
  return *this;
}

JsonWriter& JsonWriter::value(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::value(float v) {
  before_value();
  append_float(out_, v);
  return *this;
}

JsonWriter& JsonWriter::value(double v) {
  before_value();
  append_float(out_, v);
  return *this;
}

JsonWriter& JsonWriter::value_i64(std::int64_t v) {
  before_value();
  append_int(out_, v);
  return *this;
}

JsonWriter& JsonWriter::value_u64(std::uint64_t v) {
  before_value();
  append_int(out_, v);
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

// The text is inserted as it is, with a value's comma handling, so it must be exactly one complete
// JSON value.
JsonWriter& JsonWriter::raw(std::string_view json) {
  before_value();
  out_.append(json);
  return *this;
}

namespace {

// Recursive; depth is bounded by the strict reader's nesting limit for values
// that come from outside.
template <typename J>
void write_value(JsonWriter& w, const J& v, KeyOrder order) {
  using nlohmann::detail::value_t;
  switch (v.type()) {
    case value_t::null:
    case value_t::discarded:
      w.null();
      break;
    case value_t::boolean:
      w.value(v.template get<bool>());
      break;
    case value_t::number_integer:
      w.value_i64(v.template get<std::int64_t>());
      break;
    case value_t::number_unsigned:
      w.value_u64(v.template get<std::uint64_t>());
      break;
    case value_t::number_float:
      w.value(v.template get<double>());
      break;
    case value_t::string:
      w.value(v.template get_ref<const std::string&>());
      break;
    case value_t::binary:
      w.null();  // never produced by the reader
      break;
    case value_t::array:
      w.begin_array();
      for (const auto& e : v) write_value(w, e, order);
      w.end_array();
      break;
    case value_t::object:
      w.begin_object();
      // Keys are sorted by plain byte comparison of std::string. The pointers avoid copying keys
      // or values.
      if (order == KeyOrder::sorted) {
        std::vector<std::pair<const std::string*, const J*>> items;
        items.reserve(v.size());
        for (auto it = v.begin(); it != v.end(); ++it) items.emplace_back(&it.key(), &it.value());
        std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
        for (const auto& [k, e] : items) {
          w.key(*k);
          write_value(w, *e, order);
        }
      } else {
        for (auto it = v.begin(); it != v.end(); ++it) {
          w.key(it.key());
          write_value(w, it.value(), order);
        }
      }
      w.end_object();
      break;
  }
}

}  // namespace

// nlohmann::json keeps its objects in a std::map, so the stored order is already key order.
JsonWriter& JsonWriter::value_json(const nlohmann::json& v) {
  write_value(*this, v, KeyOrder::as_stored);
  return *this;
}

JsonWriter& JsonWriter::value_json(const nlohmann::ordered_json& v, KeyOrder order) {
  write_value(*this, v, order);
  return *this;
}

std::string to_json_text(const nlohmann::json& v) {
  JsonWriter w;
  w.value_json(v);
  return w.take();
}

std::string to_json_text(const nlohmann::ordered_json& v, KeyOrder order) {
  JsonWriter w;
  w.value_json(v, order);
  return w.take();
}

}  // namespace orv
