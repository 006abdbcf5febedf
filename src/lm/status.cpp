#include "lm/status.h"

#include <string_view>
#include <utility>

#include "core/json.h"
#include "core/utf.h"

namespace orv::lm {
namespace {

// The keys both parts start with, `error` null when unset.
void write_part(JsonWriter& w, const PartStatus& p) {
  w.key("state").value(p.state);
  w.key("enabled").value(p.enabled);
  w.key("downloaded").value_u64(p.downloaded);
  w.key("total").value_u64(p.total);
  w.key("error");
  if (p.error)
    w.value(*p.error);
  else
    w.null();
  w.key("name").value(p.name);
  w.key("license").value(p.license);
}

// Two sizes in decimal megabytes, as the model dialog shows sizes, or in bytes
// where megabytes would not tell them apart.
std::pair<std::string, std::string> sizes(std::uint64_t a, std::uint64_t b) {
  const auto mb = [](std::uint64_t n) { return (n + 500000) / 1000000; };
  if (mb(a) != mb(b)) return {std::to_string(mb(a)) + " MB", std::to_string(mb(b)) + " MB"};
  return {std::to_string(a) + " bytes", std::to_string(b) + " bytes"};
}

struct PartView {
  std::string state;
  std::optional<std::string> error;
};

// Why a file of a part cannot be used as it is: it failed its check or its load,
// or it is a regular file of another size than the catalog's (a download cut
// short, a damaged copy). None when the file is present and not failed, or absent.
std::optional<std::string> file_fault(const LmState& state, const LmStatusFields& f, const ModelSource& source,
                                      const std::string& what, const std::string& again) {
  if (auto why = unusable_now(state, f, source)) return what + " cannot be used (" + *why + "). " + again;
  const auto id = file_identity(state.model_path(source));
  if (!id || !id->regular || id->size == source.size) return std::nullopt;
  const auto [has, wants] = sizes(id->size, source.size);
  if (id->size < source.size) return what + " is incomplete: " + has + " of " + wants + ". " + again;
  return what + " is " + has + " instead of " + wants + ". " + again;
}

// The state rules in their order (a running download, a present file, a stored
// error, else absent), where a present file with a fault is an "error" with it,
// and an absent part with a fault is one too unless a stored error says more.
PartView part_view(bool downloading, bool present, const std::optional<std::string>& stored,
                   const std::optional<std::string>& fault) {
  if (downloading) return {"downloading", stored};
  if (present && !fault) return {"ready", stored};
  if (present) return {"error", fault};
  if (stored) return {"error", stored};
  if (fault) return {"error", fault};
  return {"absent", std::nullopt};
}

}  // namespace

LmStatus build_lm_status(LmState& state) {
  LmStatus s;
  const Catalog& cat = state.catalog;
  {
    auto f = state.status_fields.lock();
    std::optional<std::string> fast_fault;
    bool fast_present = false;
    if (!f->fast_downloading) {
      fast_present = is_present(state, cat.fast);
      fast_fault = file_fault(state, *f, cat.fast, "The model file", "Download it again to use the local model.");
    }
    const PartView fast = part_view(f->fast_downloading, fast_present, f->fast_error, fast_fault);
    s.state = fast.state;
    s.enabled = f->model_enabled;
    s.downloaded = f->downloaded[0];
    s.error = fast.error;
    s.path = lossy_utf8(state.model_path(cat.fast).native());

    std::optional<std::string> careful_fault;
    bool careful_ready = false;
    if (!f->careful_downloading) {
      careful_ready = careful_present(state);
      const std::string what = "A careful-check model file";
      const std::string again = "Download the careful check again to use it.";
      careful_fault = file_fault(state, *f, cat.careful_base, what, again);
      if (!careful_fault) careful_fault = file_fault(state, *f, cat.careful_instruct, what, again);
    }
    const PartView careful = part_view(f->careful_downloading, careful_ready, f->careful_error, careful_fault);
    s.careful.state = careful.state;
    s.careful.enabled = f->careful_enabled;
    s.careful.downloaded = f->downloaded[1];
    s.careful.error = careful.error;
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
  write_part(w, s);
  w.key("url").value(s.url);
  w.key("bytes").value_u64(s.bytes);
  w.key("path").value(s.path);
  w.key("careful").begin_object();
  write_part(w, s.careful);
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
