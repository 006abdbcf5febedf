#include "lm/status.h"

#include <string_view>

#include "core/json.h"
#include "core/utf.h"

namespace orv::lm {
namespace {

// Order of the rules: a running download, then a present file, then a stored error.
std::string part_state(bool downloading, bool present, const std::optional<std::string>& error) {
  if (downloading) return "downloading";
  if (present) return "ready";
  if (error) return "error";
  return "absent";
}

void write_error(JsonWriter& w, const std::optional<std::string>& error) {
  if (error)
    w.value(*error);
  else
    w.null();
}

}  // namespace

LmStatus build_lm_status(LmState& state) {
  LmStatus s;
  const Catalog& cat = state.catalog;
  {
    auto f = state.status_fields.lock();
    s.state = part_state(f->fast_downloading, !f->fast_downloading && is_present(state, cat.fast), f->fast_error);
    s.enabled = f->model_enabled;
    s.downloaded = f->downloaded[0];
    s.error = f->fast_error;
    s.path = lossy_utf8(state.model_path(cat.fast).native());
    s.careful.state =
        part_state(f->careful_downloading, !f->careful_downloading && careful_present(state), f->careful_error);
    s.careful.enabled = f->careful_enabled;
    s.careful.downloaded = f->downloaded[1];
    s.careful.error = f->careful_error;
  }
  s.total = cat.fast.size;
  s.name = FAST_MODEL_NAME;
  s.license = MODEL_LICENSE;
  s.url = cat.fast.url;
  s.bytes = cat.fast.size;
  s.careful.total = cat.careful_instruct.size + cat.careful_base.size;
  s.careful.name = CAREFUL_MODEL_NAME;
  s.careful.license = MODEL_LICENSE;
  s.careful.bytes = s.careful.total;
  s.careful.sources = {cat.careful_instruct.url, cat.careful_base.url};
  return s;
}

std::string lm_status_json(const LmStatus& s) {
  JsonWriter w;
  w.begin_object();
  w.key("state").value(s.state);
  w.key("enabled").value(s.enabled);
  w.key("downloaded").value_u64(s.downloaded);
  w.key("total").value_u64(s.total);
  w.key("error");
  write_error(w, s.error);
  w.key("name").value(s.name);
  w.key("license").value(s.license);
  w.key("url").value(s.url);
  w.key("bytes").value_u64(s.bytes);
  w.key("path").value(s.path);
  w.key("careful").begin_object();
  w.key("state").value(s.careful.state);
  w.key("enabled").value(s.careful.enabled);
  w.key("downloaded").value_u64(s.careful.downloaded);
  w.key("total").value_u64(s.careful.total);
  w.key("error");
  write_error(w, s.careful.error);
  w.key("name").value(s.careful.name);
  w.key("license").value(s.careful.license);
  w.key("bytes").value_u64(s.careful.bytes);
  w.key("sources").begin_array().value(s.careful.sources[0]).value(s.careful.sources[1]).end_array();
  w.end_object();
  w.end_object();
  return w.take();
}

void emit_lm_status(LmEvents* events, const LmStatus& status) {
  if (events != nullptr) events->emit_lm_status(lm_status_json(status));
}

LmStatus lm_status(const std::shared_ptr<LmState>& lm) { return build_lm_status(*lm); }

}  // namespace orv::lm
