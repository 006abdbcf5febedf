// Shared by the fuzz targets: a check that stops the run with a message, and an
// independent judge of what is JSON text (RFC 8259 grammar over UTF-8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/utf.h"

#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace orv::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Whether `t` is exactly one JSON text: white space, one value, white space. Only
// the grammar: duplicate keys, nesting depth, number range and lone surrogate
// escapes are all allowed here. Iterative, so any depth is fine.
inline bool is_json_text(std::string_view t) {
  std::size_t i = 0;
  const std::size_t n = t.size();
  auto ws = [&] {
    while (i < n && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  };
  auto digit = [&](std::size_t k) { return k < n && t[k] >= '0' && t[k] <= '9'; };
  auto literal = [&](std::string_view word) {
    if (t.substr(i, word.size()) != word) return false;
    i += word.size();
    return true;
  };
  auto string = [&] {
    if (i >= n || t[i] != '"') return false;
    ++i;
    while (i < n) {
      const auto c = static_cast<unsigned char>(t[i]);
      if (c == '"') {
        ++i;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (i + 1 >= n) return false;
        const char e = t[i + 1];
        if (e == 'u') {
          if (i + 6 > n) return false;
          for (std::size_t k = i + 2; k < i + 6; ++k) {
            const char h = t[k];
            if (!((h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F'))) return false;
          }
          i += 6;
        } else if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
          i += 2;
        } else {
          return false;
        }
        continue;
      }
      const Utf8Char ch = decode_utf8(t, i);
      if (!ch.valid) return false;
      i += ch.len;
    }
    return false;
  };
  auto number = [&] {
    if (i < n && t[i] == '-') ++i;
    if (!digit(i)) return false;
    if (t[i] == '0') {
      ++i;
    } else {
      while (digit(i)) ++i;
    }
    if (i < n && t[i] == '.') {
      ++i;
      if (!digit(i)) return false;
      while (digit(i)) ++i;
    }
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
      ++i;
      if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
      if (!digit(i)) return false;
      while (digit(i)) ++i;
    }
    return true;
  };

  std::vector<char> open;  // '[' or '{' for each container not yet closed
  ws();
  for (;;) {
    // A value is due.
    if (i >= n) return false;
    const char c = t[i];
    bool scalar = true;
    if (c == '{' || c == '[') {
      ++i;
      ws();
      if (i < n && t[i] == (c == '{' ? '}' : ']')) {
        ++i;  // empty container: a whole value
      } else {
        open.push_back(c);
        if (c == '{') {
          if (!string()) return false;
          ws();
          if (i >= n || t[i] != ':') return false;
          ++i;
          ws();
        }
        continue;
      }
      scalar = false;
    }
    if (scalar) {
      bool ok = false;
      if (c == '"') {
        ok = string();
      } else if (c == 't') {
        ok = literal("true");
      } else if (c == 'f') {
        ok = literal("false");
      } else if (c == 'n') {
        ok = literal("null");
      } else {
        ok = number();
      }
      if (!ok) return false;
    }
    // After a value: close containers or go on to the next member.
    for (;;) {
      ws();
      if (open.empty()) return i == n;
      if (i >= n) return false;
      const char close = open.back() == '{' ? '}' : ']';
      if (t[i] == close) {
        ++i;
        open.pop_back();
        continue;
      }
      if (t[i] != ',') return false;
      ++i;
      ws();
      if (open.back() == '{') {
        if (!string()) return false;
        ws();
        if (i >= n || t[i] != ':') return false;
        ++i;
        ws();
      }
      break;
    }
  }
}

}  // namespace orv::fuzz
