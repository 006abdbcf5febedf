#include "core/json_read.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/utf.h"

namespace orv {

namespace {

// Builds the value while enforcing what nlohmann's own DOM parser does not:
// duplicate keys (after unescaping) and a nesting limit.
class StrictSax {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // `overflows`: for each number of the text in order, +1 / -1 when it was
  // beyond double range (and was replaced by a zero), else 0.
  StrictSax(const JsonReadOptions& o, JsonReadResult& r, std::vector<signed char> overflows)
      : opt_(o), res_(r), overflows_(std::move(overflows)) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return number(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return number(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return number(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t&) { return fail("binary value"); }

  bool start_object(std::size_t) { return open(Json::object(), true); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array(), false); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    if (skipping_ > 0) return true;
    Frame& f = stack_.back();
    const auto seen = f.keys.find(std::string_view(k));
    f.pending_slot = Frame::kNewKey;
    if (seen != f.keys.end()) {
      const bool top = stack_.size() == 1;
      const DuplicateKeys policy = top ? opt_.top_level : opt_.nested;
      if (policy == DuplicateKeys::reject) {
        res_.duplicate_key = k;
        return fail("duplicate key `" + k + "`");
      }
      if (top) res_.top_level_duplicates.push_back(k);
      f.pending_slot = *seen;
    }
    f.pending_key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    std::string_view what = ex.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " tag.
    if (!what.empty() && what.front() == '[') {
      auto end = what.find("] ");
      if (end != std::string_view::npos) what.remove_prefix(end + 2);
    }
    res_.error = std::string(what);
    res_.error_offset = position;
    return false;
  }

  Json root;

 private:
  // The object's members as the plain list they are (the map's own [] looks
  // keys up one by one).
  using Members = Json::object_t::Container;
  static Members* members_of(Json* object) { return object->get_ptr<Json::object_t*>(); }

  // The keys of one object as indexes into its own member list, hashed by the
  // key's text: a repeat is found in constant time, and no key is stored twice.
  struct KeyHash {
    using is_transparent = void;
    const Members* members;
    std::size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
    std::size_t operator()(std::size_t i) const { return (*this)(std::string_view((*members)[i].first)); }
  };
  struct KeyEq {
    using is_transparent = void;
    const Members* members;
    std::string_view text(std::string_view k) const { return k; }
    std::string_view text(std::size_t i) const { return (*members)[i].first; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
      return text(a) == text(b);
    }
  };
  using KeySet = std::unordered_set<std::size_t, KeyHash, KeyEq>;

  struct Frame {
    static constexpr std::size_t kNewKey = static_cast<std::size_t>(-1);

    Frame(Json* c, bool object)
        : container(c),
          is_object(object),
          keys(0, KeyHash{object ? members_of(c) : nullptr}, KeyEq{object ? members_of(c) : nullptr}) {}

    Json* container;
    bool is_object;
    KeySet keys;
    std::string pending_key;
    std::size_t pending_slot = kNewKey;  // member index of an earlier equal key
  };

  bool fail(std::string message) {
    if (res_.error.empty()) res_.error = std::move(message);
    return false;
  }

  // Places a value in the open container (or as the root); returns where it went.
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Frame& f = stack_.back();
    if (f.is_object) {
      Members& members = *members_of(f.container);
      if (f.pending_slot != Frame::kNewKey) {  // keep_last: the earlier place
        Json& slot = members[f.pending_slot].second;
        slot = std::move(v);
        return &slot;
      }
      // Appended directly: the ordered map's own insert searches every key.
      members.emplace_back(std::move(f.pending_key), std::move(v));
      f.keys.insert(members.size() - 1);
      return &members.back().second;
    }
    f.container->push_back(std::move(v));
    return &f.container->back();
  }

  bool put(Json&& v) {
    if (skipping_ > 0) return true;
    place(std::move(v));
    return true;
  }

  bool number(Json&& v) {
    const std::size_t i = numbers_++;
    if (i < overflows_.size() && overflows_[i] != 0) v = Json(overflows_[i] * std::numeric_limits<double>::infinity());
    return put(std::move(v));
  }

  bool open(Json&& empty, bool is_object) {
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    if (stack_.size() >= opt_.max_depth) {
      if (!opt_.skip_too_deep) return fail("nesting too deep");
      place(Json(Json::value_t::discarded));
      skipping_ = 1;
      return true;
    }
    // Pointers into open containers stay valid: a container only grows at
    // its end while its last child is closed.
    Json* c = place(std::move(empty));
    stack_.emplace_back(c, is_object);
    return true;
  }

  bool close() {
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    stack_.pop_back();
    return true;
  }

  const JsonReadOptions& opt_;
  JsonReadResult& res_;
  std::vector<Frame> stack_;
  std::vector<signed char> overflows_;
  std::size_t numbers_ = 0;
  std::size_t skipping_ = 0;  // open containers inside a skipped one, itself included
};

// The code unit of "\uXXXX" at `at` (which points at the backslash), or -1.
long escape_unit(std::string_view t, std::size_t at) {
  if (at + 6 > t.size() || t[at] != '\\' || t[at + 1] != 'u') return -1;
  long u = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const int d = hex_digit_value(t[k]);
    if (d < 0) return -1;
    u = u * 16 + d;
  }
  return u;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where the number that starts at `i` ends: the longest prefix that is a whole
// number of the JSON grammar (minus, no leading zeros, digits after "." and after
// the exponent and its sign); `i` when not even "-" and a digit are there.
std::size_t number_end(std::string_view t, std::size_t i) {
  const std::size_t n = t.size();
  std::size_t k = i;
  if (k < n && t[k] == '-') ++k;
  if (k == n || !is_digit(t[k])) return i;
  if (t[k] == '0') {
    ++k;
  } else {
    while (k < n && is_digit(t[k])) ++k;
  }
  if (k + 1 < n && t[k] == '.' && is_digit(t[k + 1])) {
    k += 2;
    while (k < n && is_digit(t[k])) ++k;
  }
  if (k < n && (t[k] == 'e' || t[k] == 'E')) {
    std::size_t e = k + 1;
    if (e < n && (t[e] == '+' || t[e] == '-')) ++e;
    if (e < n && is_digit(t[e])) {
      k = e + 1;
      while (k < n && is_digit(t[k])) ++k;
    }
  }
  return k;
}

// Bytes that may stand next to a number in JSON text.
bool is_number_neighbour(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':' || c == '[' || c == ']' || c == '{' ||
         c == '}';
}

// +1 / -1 when the number (a whole number of the JSON grammar) is beyond double
// range, else 0 (an underflow reads as zero, as the parser itself takes it).
signed char overflow_sign(std::string_view tok) {
  double d = 0;
  const auto r = std::from_chars(tok.data(), tok.data() + tok.size(), d);
  if (r.ec != std::errc::result_out_of_range) return 0;
  // Out of range either way: large when the first non-zero digit stands at a
  // positive power of ten once the exponent is applied. Both counts saturate
  // far below the limits of int64_t, so no length of digits can overflow them.
  constexpr std::int64_t kCap = 1'000'000'000'000;
  const bool negative = tok.front() == '-';
  if (negative) tok.remove_prefix(1);
  const std::size_t e = tok.find_first_of("eE");
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = tok.substr(e + 1);
    const bool neg_exponent = digits.front() == '-';
    if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
    for (char c : digits) exponent = std::min(exponent * 10 + (c - '0'), kCap);
    if (neg_exponent) exponent = -exponent;
  }
  const std::string_view mantissa = tok.substr(0, e);
  const std::size_t dot = mantissa.find('.');
  const std::size_t int_len = dot == std::string_view::npos ? mantissa.size() : dot;
  std::int64_t position = 0;  // power of ten of the first non-zero digit
  for (std::size_t k = 0; k < mantissa.size(); ++k) {
    if (mantissa[k] == '.' || mantissa[k] == '0') continue;
    const std::int64_t from_point = static_cast<std::int64_t>(
        std::min<std::size_t>(k < int_len ? int_len - k - 1 : k - int_len, static_cast<std::size_t>(kCap)));
    position = k < int_len ? from_point : -from_point;
    break;
  }
  if (position + exponent <= 0) return 0;
  return negative ? -1 : 1;
}

// Rewrites what the lenient options accept into what the parser reads, keeping
// every byte offset: lone surrogate escapes become \ufffd, numbers beyond double
// range become a zero padded with spaces (the reader puts the infinity back).
std::string lenient_text(std::string_view t, const JsonReadOptions& o, std::vector<signed char>& overflows) {
  std::string out(t);
  bool in_string = false;
  for (std::size_t i = 0; i < t.size();) {
    const char c = t[i];
    if (in_string) {
      if (c == '"') {
        in_string = false;
        ++i;
      } else if (c == '\\') {
        const long u = escape_unit(t, i);
        if (u < 0) {
          i += 2;
          continue;
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
          const long low = escape_unit(t, i + 6);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            i += 12;
            continue;
          }
        }
        if (o.lone_surrogates_as_replacement && u >= 0xD800 && u <= 0xDFFF) out.replace(i + 2, 4, "fffd");
        i += 6;
      } else {
        ++i;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      ++i;
    } else if (c == '-' || is_digit(c)) {
      // Only a whole number standing between JSON's own neighbours may be
      // taken as out of range: "1e400e5" or "01e400" must still fail.
      const std::size_t end = number_end(t, i);
      if (end == i) {
        ++i;
        continue;
      }
      const bool alone = (i == 0 || is_number_neighbour(t[i - 1])) && (end == t.size() || is_number_neighbour(t[end]));
      const signed char sign = o.overflow_as_infinity && alone ? overflow_sign(t.substr(i, end - i)) : 0;
      overflows.push_back(sign);
      if (sign != 0) {
        out.replace(i, end - i, std::string(end - i, ' '));
        out[i] = '0';
      }
      i = end;
    } else {
      ++i;
    }
  }
  return out;
}

}  // namespace

bool holds_too_deep(const Json& v) {
  if (v.is_discarded()) return true;
  if (v.is_structured())
    for (const auto& item : v)
      if (holds_too_deep(item)) return true;
  return false;
}

JsonReadOptions lenient_outside_read_keys() {
  JsonReadOptions o;
  o.top_level = DuplicateKeys::keep_last;
  o.nested = DuplicateKeys::keep_last;
  o.skip_too_deep = true;
  o.lone_surrogates_as_replacement = true;
  o.overflow_as_infinity = true;
  return o;
}

namespace {

// What every read does before the parser sees the text: refuses what nlohmann
// would take silently, and rewrites what the lenient options accept. False with
// `res` saying why when the text is refused here; else `text` is what to parse.
bool prepare(std::string_view& text, const JsonReadOptions& options, JsonReadResult& res, std::string& rewritten,
             std::vector<signed char>& overflows) {
  // nlohmann skips a leading byte-order mark silently; we refuse it.
  if (text.starts_with("\xEF\xBB\xBF")) {
    res.error = "byte-order mark";
    return false;
  }
  // nlohmann takes a NUL byte for the end of the input; raw NUL is never valid
  // JSON, so refuse it before it can hide trailing text.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    res.error = "unexpected NUL byte";
    res.error_offset = nul;
    return false;
  }
  if (options.lone_surrogates_as_replacement || options.overflow_as_infinity) {
    rewritten = lenient_text(text, options, overflows);
    text = rewritten;
  }
  return true;
}

// The parse itself; strict = true: only white space (space, tab, LF, CR) may
// follow the value.
template <class Sax>
bool parse_with(std::string_view text, Sax& sax) {
  return Json::sax_parse(text.data(), text.data() + text.size(), &sax, nlohmann::detail::input_format_t::json, true,
                         false);
}

// The checks StrictSax makes, with nothing built: the nesting, and repeated keys
// where they are refused.
class CheckingSax {
 public:
  explicit CheckingSax(const JsonReadOptions& o) : opt_(o) {}

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Json::number_integer_t) { return true; }
  bool number_unsigned(Json::number_unsigned_t) { return true; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
  bool string(Json::string_t&) { return true; }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& k) {
    if (skipping_ > 0 || keys_.empty() || keys_.back().first != depth_) return true;
    return keys_.back().second.insert(std::move(k)).second;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool open(bool is_object) {
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    if (depth_ >= opt_.max_depth) {
      if (!opt_.skip_too_deep) return false;
      skipping_ = 1;
      return true;
    }
    // Keys are kept only where a repeat fails the read.
    if (is_object && (depth_ == 0 ? opt_.top_level : opt_.nested) == DuplicateKeys::reject)
      keys_.emplace_back(depth_ + 1, std::unordered_set<std::string>());
    ++depth_;
    return true;
  }

  bool close() {
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    if (!keys_.empty() && keys_.back().first == depth_) keys_.pop_back();
    --depth_;
    return true;
  }

  const JsonReadOptions& opt_;
  std::size_t depth_ = 0;  // containers open (below any skipped one)
  // The keys of each open object whose repeats are refused, with its depth.
  std::vector<std::pair<std::size_t, std::unordered_set<std::string>>> keys_;
  std::size_t skipping_ = 0;
};

}  // namespace

bool is_json_value(std::string_view text, const JsonReadOptions& options) {
  JsonReadResult res;
  std::string rewritten;
  std::vector<signed char> overflows;
  if (!prepare(text, options, res, rewritten, overflows)) return false;
  CheckingSax sax(options);
  return parse_with(text, sax);
}

JsonReadResult read_json_strict(std::string_view text, const JsonReadOptions& options) {
  JsonReadResult res;
  std::string rewritten;
  std::vector<signed char> overflows;
  if (!prepare(text, options, res, rewritten, overflows)) return res;
  StrictSax sax(options, res, std::move(overflows));
  const bool ok = parse_with(text, sax);
  if (!ok) {
    if (res.error.empty()) res.error = "invalid JSON";
    res.value = Json();
    return res;
  }
  res.ok = true;
  res.value = std::move(sax.root);
  return res;
}

bool read_json_string_wtf8(std::string_view json, std::string& out) {
  out.clear();
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') return false;
  const std::string_view body = json.substr(1, json.size() - 2);
  auto put = [&out](std::uint32_t cp) { append_utf8(out, cp); };
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size();) {
    // A run of characters that stand for themselves, copied at once: the bulk of
    // a long text.
    const std::size_t run = i;
    while (i < body.size()) {
      const auto c = static_cast<unsigned char>(body[i]);
      if (c < 0x80) {
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i;
        continue;
      }
      const Utf8Char ch = decode_utf8(body, i);
      if (!ch.valid) return false;
      i += ch.len;
    }
    out.append(body.substr(run, i - run));
    if (i == body.size()) break;
    if (body[i] != '\\') return false;  // a quote or a raw control character
    if (i + 1 >= body.size()) return false;
    const char e = body[i + 1];
    if (e != 'u') {
      static constexpr std::string_view from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
      const auto k = from.find(e);
      if (k == std::string_view::npos) return false;
      out += to[k];
      i += 2;
      continue;
    }
    const long u = escape_unit(body, i);
    if (u < 0) return false;
    i += 6;
    if (u >= 0xD800 && u <= 0xDBFF) {
      const long low = escape_unit(body, i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        put(0x10000 + ((static_cast<std::uint32_t>(u) - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00));
        i += 6;
        continue;
      }
    }
    put(static_cast<std::uint32_t>(u));  // a lone surrogate keeps its three-byte form
  }
  return true;
}

bool as_bool(const Json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool as_string(const Json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get_ref<const std::string&>();
  return true;
}

bool as_u64(const Json& v, std::uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<std::uint64_t>();
    return true;
  }
  if (v.is_number_integer()) {  // nlohmann keeps non-negative literals unsigned, but be safe
    const auto i = v.get<std::int64_t>();
    if (i < 0) return false;
    out = static_cast<std::uint64_t>(i);
    return true;
  }
  return false;
}

bool as_i64(const Json& v, std::int64_t& out) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return true;
  }
  return false;
}

const Json* find_key(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

namespace {

template <typename T>
Field get_field(const Json& object, std::string_view key, T& out, bool (*as)(const Json&, T&)) {
  const Json* v = find_key(object, key);
  if (!v) return Field::missing;
  return as(*v, out) ? Field::ok : Field::wrong_type;
}

}  // namespace

Field get_bool(const Json& object, std::string_view key, bool& out) { return get_field(object, key, out, as_bool); }
Field get_string(const Json& object, std::string_view key, std::string& out) {
  return get_field(object, key, out, as_string);
}
Field get_u64(const Json& object, std::string_view key, std::uint64_t& out) {
  return get_field(object, key, out, as_u64);
}
Field get_i64(const Json& object, std::string_view key, std::int64_t& out) {
  return get_field(object, key, out, as_i64);
}

std::string describe_json_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "null";
    case Json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      std::string s;
      if (std::isfinite(d)) {
        char buf[400];  // plain decimal of any double fits
        auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        s.assign(buf, r.ptr);
        if (s.find('.') == std::string::npos) s += ".0";
      } else {
        s = std::isnan(d) ? "NaN" : (d > 0 ? "inf" : "-inf");
      }
      return "floating point `" + s + "`";
    }
    case Json::value_t::string: {
      static constexpr char hex[] = "0123456789abcdef";
      std::string s = "string \"";
      for (unsigned char c : v.get_ref<const std::string&>()) {
        switch (c) {
          case '"':
            s += "\\\"";
            break;
          case '\\':
            s += "\\\\";
            break;
          case '\t':
            s += "\\t";
            break;
          case '\r':
            s += "\\r";
            break;
          case '\n':
            s += "\\n";
            break;
          case '\0':
            s += "\\0";
            break;
          default:
            if (c < 0x20 || c == 0x7F) {
              s += "\\u{";
              if (c >> 4) s.push_back(hex[c >> 4]);
              s.push_back(hex[c & 0xF]);
              s += "}";
            } else {
              s.push_back(static_cast<char>(c));
            }
        }
      }
      s += "\"";
      return s;
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
  }
  return "value";
}

}  // namespace orv
