// Values around numbers beyond double range, for readers that take such numbers
// as infinities: only a number that is JSON at all may be out of range.
#pragma once

#include <string>
#include <vector>

namespace orv::test_support {

struct JsonNumberCase {
  std::string text;  // one JSON value, or text that only looks like one
  bool json;         // well-formed JSON
};

inline std::vector<JsonNumberCase> out_of_range_number_cases() {
  const std::string zeros309(309, '0');
  return {
      // Out of range, and not numbers at all.
      {"1e400e5", false},
      {"[1e400-7]", false},
      {"01e400", false},
      {"-01e400", false},
      {"-1.e999", false},
      {"1e400.5", false},
      {"[1e999+]", false},
      {"[1e+-400]", false},
      {"[1.5-1e400]", false},
      {"[1e400 1]", false},
      {"[1e400true]", false},
      {"1" + zeros309 + "e" + std::string(21, '-'), false},
      {"1" + zeros309 + "e-", false},
      // Their well-formed neighbours.
      {"1e400", true},
      {"[1e400,-7]", true},
      {"[0e400,0.0e999]", true},
      {"-1.0e999", true},
      {"[1.5e400]", true},
      {"[1e999 ,1E+400]", true},
      {"{\"a\":-1e400}", true},
      {"1" + zeros309, true},
      {"1" + zeros309 + "e-21", true},
      {"-0." + std::string(400, '0') + "1e999", true},
      // Exponents and digit runs of any length.
      {"[1e" + std::string(40, '9') + "]", true},
      {"[-1e-" + std::string(40, '9') + "]", true},
      {"1" + std::string(100000, '0') + ".5", true},
      {"0." + std::string(100000, '0') + "1e99999", true},
  };
}

}  // namespace orv::test_support
