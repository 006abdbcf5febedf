// The sign-in receiver's request head: request line, target, query and the event
// built from it. First byte even: the rest is the whole head; odd: the rest is the
// query of an otherwise well-formed GET of "/callback".
#include <cstddef>
#include <cstdint>
#include <string>

#include "account/callback.h"
#include "core/json_read.h"
#include "core/utf.h"
#include "fuzz_check.h"

using namespace orv;

namespace {

std::size_t chars(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += decode_utf8(s, i).len) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 8192) return 0;  // the receiver reads at most 8,192 bytes
  const bool query_only = data[0] & 1;
  const std::string_view rest = fuzz::as_text(data + 1, size - 1);
  const std::string head = query_only
                               ? "GET /callback?" + std::string(rest) + " HTTP/1.1\r\nHost: 127.0.0.1:40123\r\n\r\n"
                               : std::string(rest);
  constexpr std::uint16_t kPort = 40123;
  const account::CallbackAnswer answer = account::answer_head(head, kPort);
  const auto& payload = answer.payload;

  // The steps one by one: only a GET of "/callback" from an allowed caller is
  // answered with the page, and its payload is that of its own query.
  std::string query;
  const bool callback =
      account::callback_query(lossy_utf8(std::string_view(head).substr(0, account::kHeadLimit)), query) &&
      account::caller_allowed(head, kPort);
  FUZZ_CHECK(callback == payload.has_value());
  FUZZ_CHECK(answer.reply.starts_with(callback ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 "));
  if (callback) {
    FUZZ_CHECK(answer.reply.ends_with(account::callback_page()));
    FUZZ_CHECK(*payload == account::callback_payload(account::parse_query(query), kPort));
  }

  if (query_only) {
    // A query without white space keeps the request line whole: a callback whenever
    // its head ends within the limit, and refused when it does not.
    const std::string whole = lossy_utf8(rest);
    if (split_words(whole).size() <= 1 && trim_white_space(whole).size() == whole.size() &&
        whole.find('\n') == std::string::npos) {
      FUZZ_CHECK(payload.has_value() == (head.size() <= account::kHeadLimit));
      if (payload) FUZZ_CHECK(query == whole);
    }
  }
  if (!payload) return 0;

  const JsonReadResult r = read_json_strict(*payload);
  FUZZ_CHECK(r.ok && r.value.is_object());
  std::string previous;
  bool port = false;
  for (const auto& [key, value] : r.value.items()) {
    FUZZ_CHECK(previous.empty() || previous < key);  // byte order
    previous = key;
    if (key == "port") {
      std::uint64_t p = 0;
      FUZZ_CHECK(as_u64(value, p) && p == kPort);
      port = true;
      continue;
    }
    FUZZ_CHECK(key == "code" || key == "error" || key == "state");
    FUZZ_CHECK(value.is_string());
    FUZZ_CHECK(chars(value.get_ref<const std::string&>()) <= 512);
  }
  FUZZ_CHECK(port);
  return 0;
}
