// The receiver's percent-decoding of query keys and values.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "account/callback.h"
#include "core/utf.h"
#include "fuzz_check.h"

using namespace orv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in = fuzz::as_text(data, size);
  const std::string out = account::percent_decode(in);
  FUZZ_CHECK(is_valid_utf8(out));
  if (in.find_first_of("%+") == std::string_view::npos) FUZZ_CHECK(out == lossy_utf8(in));

  // Any text, every byte escaped (a blank as "+"), decodes back to itself.
  const std::string text = lossy_utf8(in);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == ' ') {
      encoded += '+';
    } else {
      encoded += '%';
      encoded += kHex[b >> 4];
      encoded += (i & 1) ? static_cast<char>(std::tolower(kHex[b & 15])) : kHex[b & 15];
    }
  }
  FUZZ_CHECK(account::percent_decode(encoded) == text);
  return 0;
}
