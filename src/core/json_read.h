// Strict JSON reader on nlohmann's SAX parser. Pure; callable from any thread.
//
// Reads exactly one JSON value. White space before and after it may only be space,
// tab, line feed and carriage return; anything else after the value fails, and so
// does a UTF-8 byte-order mark at the start and a raw NUL byte anywhere. Strings must be valid UTF-8 (escapes
// included: a lone surrogate escape fails unless an option below says otherwise). Keys are compared after unescaping,
// so "a" and "\u0061" are the same key. Numbers keep nlohmann's kinds: integers that fit are number_integer /
// number_unsigned, everything else number_float; a number too large for a double fails (again unless an option says
// otherwise).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orv {

// Objects keep their keys in document order (first occurrence).
using Json = nlohmann::ordered_json;

enum class DuplicateKeys {
  reject,     // a repeated key fails the whole read
  keep_last,  // the later value replaces the earlier one, in the earlier place
};

struct JsonReadOptions {
  // The object at the top (when the value is an object).
  DuplicateKeys top_level = DuplicateKeys::reject;
  // Every object below the top.
  DuplicateKeys nested = DuplicateKeys::reject;
  // Deepest nesting of arrays/objects accepted (the top container is depth 1);
  // keeps recursive walks over the result off the end of the stack.
  std::size_t max_depth = 128;
  // What to do with a container nested deeper than max_depth: fail the read
  // (false), or skip it whole and put a marker (a discarded value, see
  // holds_too_deep) in its place, so a caller can ignore deep values it never
  // reads. Skipping builds nothing, so any depth is accepted.
  bool skip_too_deep = false;
  // A lone surrogate escape (\ud800 without its low half, or a low half alone)
  // reads as U+FFFD instead of failing.
  bool lone_surrogates_as_replacement = false;
  // A number beyond double range (1e999) reads as a float infinity with its
  // sign instead of failing.
  bool overflow_as_infinity = false;
};

// For documents of which only some keys are read (settings, command arguments):
// repeated keys keep the last, and what is not read only has to be well-formed
// JSON (any depth, lone surrogate escapes read as U+FFFD, any number), so that it
// cannot spoil the keys that are. Their readers refuse these only where they read.
JsonReadOptions lenient_outside_read_keys();

struct JsonReadResult {
  bool ok = false;
  Json value;                    // the value read, when ok
  std::string error;             // what went wrong, when !ok
  std::size_t error_offset = 0;  // byte offset near a syntax fault; 0 when not known
  // The repeated key (unescaped) when a rejected duplicate caused the failure;
  // empty otherwise.
  std::string duplicate_key;
  // With top_level = keep_last: each top-level key seen again, at each repeat,
  // in document order. Lets a caller refuse repeats of the keys it knows while
  // ignoring repeats of others.
  std::vector<std::string> top_level_duplicates;
};

JsonReadResult read_json_strict(std::string_view text, const JsonReadOptions& options = {});

// Whether read_json_strict(text, options) would read it, found without building
// the value: for a caller that only needs to know.
bool is_json_value(std::string_view text, const JsonReadOptions& options = {});

// The text of one JSON string literal (the whole input, no white space around)
// as bytes: UTF-8, except that a lone surrogate escape is kept as the three-byte
// form of its code unit (generalised UTF-8), so it can never equal a valid UTF-8
// text and json_quote_wtf8 gives it back unchanged. False when the input is not
// exactly one well-formed string literal.
bool read_json_string_wtf8(std::string_view json, std::string& out);

// Exact-type views of one value: true and `out` set when `v` has exactly that type.
bool as_bool(const Json& v, bool& out);
bool as_string(const Json& v, std::string& out);
// A JSON integer (no fraction, no exponent) within the range.
bool as_u64(const Json& v, std::uint64_t& out);
bool as_i64(const Json& v, std::int64_t& out);

enum class Field { ok, missing, wrong_type };

// One key of an object with an exact type; `out` is set only for Field::ok.
// A `object` that is not an object answers Field::missing.
Field get_bool(const Json& object, std::string_view key, bool& out);
Field get_string(const Json& object, std::string_view key, std::string& out);
Field get_u64(const Json& object, std::string_view key, std::uint64_t& out);
Field get_i64(const Json& object, std::string_view key, std::int64_t& out);

// True when `v` is, or holds, the marker of a value skipped for its depth.
bool holds_too_deep(const Json& v);

// The key's value, or nullptr when `object` is not an object or lacks the key.
const Json* find_key(const Json& object, std::string_view key);

// Describes a value for "invalid type: {}, expected {}" messages: null,
// boolean `true`, integer `1`, floating point `1.5` (plain decimal, ".0" added to
// whole numbers), string "x" (\" \\ \t \r \n \0 and \u{hex} for other control
// characters), sequence, map.
std::string describe_json_value(const Json& v);

}  // namespace orv
