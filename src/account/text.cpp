/*
 * Cuts text to a count of characters, not bytes.
 */
#include "account/text.h"

#include "core/utf.h"

namespace orv::account {

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  // Each step skips one encoded character's bytes: for "héllo" with n = 2, i goes 1 then 3, giving
  // "hé".
  for (std::size_t count = 0; i < text.size() && count < n; ++count) i += decode_utf8(text, i).len;
  return text.substr(0, i);
}

}  // namespace orv::account
