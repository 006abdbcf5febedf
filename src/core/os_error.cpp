/*
 * Turns errno values into the texts users read. os_error_text gives the C-locale message plus the
 * number, and os_error wraps that as an Error. save_failure_text puts known write failures into
 * plain words after the folder, printed as folder_as_shown gives it.
 */
#include "core/os_error.h"

#include "core/utf.h"

#include <locale.h>
#include <string.h>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

namespace orv {

std::string os_error_text(int errnum) {
  // The program may have set a national locale (GTK does); error texts stay in
  // the C locale's wording. The switch is per thread, so this is thread-safe.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  // uselocale returns the thread's current locale, which is restored after the message is read; if
  // the C locale could not be made, the thread's locale is left alone.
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

Error os_error(int errnum) { return Error{os_error_text(errnum), errnum}; }

std::string folder_as_shown(const std::filesystem::path& folder) {
  const std::string path = folder.lexically_normal().string();
  const char* home_env = std::getenv("HOME");
  std::string home = home_env != nullptr ? home_env : "";
  while (home.size() > 1 && home.ends_with('/')) home.pop_back();
  // An unset, empty or root HOME is not abbreviated, or every absolute path would read as under
  // it.
  if (home.empty() || home == "/") return path;
  if (path == home) return "~";
  // The added slash keeps a sibling such as /home/ab from matching home /home/a; e.g.
  // HOME=/home/a/ and path /home/a/x give ~/x.
  if (path.starts_with(home + "/")) return "~" + path.substr(home.size());
  return path;
}

std::string save_failure_text(const std::filesystem::path& folder, int errnum, std::string_view lead) {
  std::string why;
  switch (errnum) {
    case EROFS:
      why = "the folder is read-only";
      break;
    case ENOSPC:
    case EDQUOT:
      why = "the disk is full";
      break;
    case EACCES:
    case EPERM:
      why = "you do not have permission to write there";
      break;
    case ENOENT:
      why = "the folder does not exist";
      break;
    case ENOTDIR:
      why = "part of its path is a file, not a folder";
      break;
    default:
      why = os_error_text(errnum);
  }
  std::string shown = folder_as_shown(folder);
  while (shown.size() > 1 && shown.ends_with('/')) shown.pop_back();
  return std::string(lead) + " " + lossy_utf8(shown) + ": " + why + ".";
}

}  // namespace orv
