#include "core/os_error.h"

#include <locale.h>
#include <string.h>
#include <clocale>
#include <cstring>

namespace orv {

std::string os_error_text(int errnum) {
  // The program may have set a national locale (GTK does); error texts stay in
  // the C locale's wording. The switch is per thread, so this is thread-safe.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const locale_t previous = c_locale ? uselocale(c_locale) : static_cast<locale_t>(0);
  char buf[256];
  const char* msg = strerror_r(errnum, buf, sizeof buf);  // GNU form: may return a static text
  std::string text = msg ? msg : "Unknown error";
  if (c_locale) uselocale(previous);
  text += " (os error ";
  text += std::to_string(errnum);
  text += ")";
  return text;
}

}  // namespace orv
