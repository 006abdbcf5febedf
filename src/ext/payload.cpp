/*
 * Reads the extension's body with the strict JSON reader. Repeated keys are kept rather than
 * refused, so that the reader decides which repeats matter. An array fills fields by position in
 * kFields order, while an object looks each known key up by name, refuses a repeat of a known key
 * and demands hash. A value of the wrong type anywhere refuses the whole body.
 */
#include "ext/payload.h"

#include <algorithm>
#include <array>

#include "core/json_read.h"

namespace orv::ext {

namespace {

// Array positions and the case numbers in set_field both follow this order; hash comes first, so a
// one-element array gives only hash.
constexpr std::array<std::string_view, 6> kFields = {"hash", "keepalive", "kind", "site", "title", "text"};

// Sets field `i` from `v`; false when `v` has another type.
bool set_field(Payload& p, std::size_t i, const Json& v) {
  switch (i) {
    case 0:
      return as_string(v, p.hash);
    case 1:
      return as_bool(v, p.keepalive);
    case 2:
      return as_string(v, p.kind);
    case 3:
      return as_string(v, p.site);
    case 4:
      return as_string(v, p.title);
    default:
      return as_string(v, p.text);
  }
}

}  // namespace

std::optional<Payload> read_payload(std::string_view body) {
  JsonReadOptions opts;
  // Repeats are refused for our own keys only; other keys are skipped whatever they hold.
  opts.top_level = DuplicateKeys::keep_last;
  opts.nested = DuplicateKeys::keep_last;
  auto r = read_json_strict(body, opts);
  if (!r.ok) return std::nullopt;
  Payload p;
  if (r.value.is_array()) {
    const std::size_t n = r.value.size();
    // For example, ["h", true] sets hash and keepalive; [] or seven values are refused.
    if (n < 1 || n > kFields.size()) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) {
      if (!set_field(p, i, r.value[i])) return std::nullopt;
    }
    return p;
  }
  if (!r.value.is_object()) return std::nullopt;
  for (const auto& dup : r.top_level_duplicates) {
    if (std::find(kFields.begin(), kFields.end(), dup) != kFields.end()) return std::nullopt;
  }
  bool have_hash = false;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    const Json* v = find_key(r.value, kFields[i]);
    if (!v) continue;
    if (!set_field(p, i, *v)) return std::nullopt;
    // Index 0 is hash, so this records whether the hash key was present.
    have_hash = have_hash || i == 0;
  }
  if (!have_hash) return std::nullopt;
  return p;
}

}  // namespace orv::ext
