/*
 * Works out the computer's display name from the last PRETTY_HOSTNAME assignment in a machine-info
 * style file, unquoted, else from the host_name function. Each candidate is cleaned the same way:
 * invalid UTF-8 replaced, white space trimmed at the ends, cut to 80 characters. "Linux" is the
 * answer when both are missing or clean to nothing.
 */
#include "account/device_name.h"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string_view>

#include "account/text.h"
#include "core/utf.h"

namespace orv::account {
namespace {

constexpr std::size_t kNameChars = 80;

bool blank(char c) { return c == ' ' || c == '\t'; }

// One value of an environment-style file, with the shell-like quoting that
// hostnamectl writes ("…" with backslash escapes, '…', or bare words).
std::string unquote(std::string_view v) {
  std::string out;
  std::size_t i = 0;
  while (i < v.size()) {
    const char c = v[i];
    if (c == '"') {
      for (++i; i < v.size() && v[i] != '"'; ++i) {
        // Inside double quotes a backslash escapes only ", \, ` and $; before any other character
        // it is kept, so "a\nb" keeps its backslash.
        if (v[i] == '\\' && i + 1 < v.size() && std::string_view("\"\\`$").find(v[i + 1]) != std::string_view::npos)
          ++i;
        out += v[i];
      }
      // An unclosed quote runs to the value's end; i then passes size and the loop stops.
      ++i;  // the closing quote
    } else if (c == '\'') {
      for (++i; i < v.size() && v[i] != '\''; ++i) out += v[i];
      ++i;
    } else if (c == '\\' && i + 1 < v.size()) {
      out += v[i + 1];
      i += 2;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::optional<std::string> pretty_host_name(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::optional<std::string> found;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = line;
    if (l.ends_with('\r')) l.remove_suffix(1);
    while (!l.empty() && blank(l.front())) l.remove_prefix(1);
    if (!l.starts_with("PRETTY_HOSTNAME")) continue;
    l.remove_prefix(std::string_view("PRETTY_HOSTNAME").size());
    while (!l.empty() && blank(l.front())) l.remove_prefix(1);
    // A longer key such as PRETTY_HOSTNAMEX matches the prefix above but is skipped here, as no
    // '=' follows.
    if (!l.starts_with('=')) continue;
    l.remove_prefix(1);
    while (!l.empty() && blank(l.front())) l.remove_prefix(1);
    while (!l.empty() && blank(l.back())) l.remove_suffix(1);
    found = unquote(l);  // the last assignment counts
  }
  return found;
}

std::string clean(std::string_view raw) {
  const std::string text = lossy_utf8(raw);
  return std::string(first_chars(trim_white_space(text), kNameChars));
}

}  // namespace

std::optional<std::string> system_host_name() {
  // The zeroed buffer and the one byte held back keep the result NUL-terminated even when the name
  // is cut short.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
  return std::string(buf);
}

std::string ov_account_device_name(const std::filesystem::path& machine_info,
                                   const std::function<std::optional<std::string>()>& host_name) {
  if (auto pretty = pretty_host_name(machine_info)) {
    std::string name = clean(*pretty);
    // An empty or all-blank pretty name falls through to the host name.
    if (!name.empty()) return name;
  }
  if (host_name) {
    if (auto host = host_name()) {
      std::string name = clean(*host);
      if (!name.empty()) return name;
    }
  }
  return "Linux";
}

}  // namespace orv::account
