// The extension's request body. Pure; callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv::ext {

struct Payload {
  std::string hash;
  bool keepalive = false;
  std::string kind;
  std::string site;
  std::string title;
  std::string text;
};

// One JSON object (any key order, unknown keys skipped, a known key twice, a value
// of another type or trailing text refuses it), or an array of one to six values in
// the field order above. `hash` is required.
std::optional<Payload> read_payload(std::string_view body);

}  // namespace orv::ext
