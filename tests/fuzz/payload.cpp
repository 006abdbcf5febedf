// The extension's request body through read_payload.
#include <cstddef>
#include <cstdint>

#include "core/json.h"
#include "ext/payload.h"
#include "fuzz_check.h"

using namespace orv;

// The whole input is the request body; when read_payload refuses it, the run ends with nothing
// checked.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::as_text(data, size);
  const auto p = ext::read_payload(body);
  if (!p) return 0;
  // A body read_payload accepts must be JSON text by the independent grammar check, so the reader
  // never takes more than JSON.
  FUZZ_CHECK(fuzz::is_json_text(body));
  for (const std::string* s : {&p->hash, &p->kind, &p->site, &p->title, &p->text}) FUZZ_CHECK(is_valid_utf8(*s));
  // The same payload written as an object reads back field for field.
  JsonWriter w;
  // Keys go out in neither alphabetical order nor the order compared below, so the round trip
  // holds only if read_payload ignores key order.
  w.begin_object()
      .key("text")
      .value(p->text)
      .key("hash")
      .value(p->hash)
      .key("keepalive")
      .value(p->keepalive)
      .key("title")
      .value(p->title)
      .key("kind")
      .value(p->kind)
      .key("site")
      .value(p->site)
      .end_object();
  const auto back = ext::read_payload(w.str());
  // A payload once read must read again from its own rewritten form.
  FUZZ_CHECK(back);
  FUZZ_CHECK(back->hash == p->hash && back->keepalive == p->keepalive && back->kind == p->kind &&
             back->site == p->site && back->title == p->title && back->text == p->text);
  return 0;
}
