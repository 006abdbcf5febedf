// GLib's strings and errors taken into std::string, freeing them. Any thread.
#pragma once

#include <glib.h>

#include <string>

namespace orv::desktop {

inline std::string take_string(char* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

inline std::string error_text(GError* err) {
  std::string s = err ? err->message : "unknown error";
  if (err) g_error_free(err);
  return s;
}

}  // namespace orv::desktop
