#include "lm/status.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/json.h"
#include "core/thread.h"
#include "core/utf.h"
#include "lm/verify.h"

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

// What a look at one catalog file found.
struct FileLook {
  bool present = false;              // its size is the catalog's (is_present)
  bool checked = false;              // present, and a verdict speaks for it as it is
  std::optional<std::string> fault;  // why it cannot be used as it is, said for the user
};

// `what` names the file for the user ("The model file"); `again` says what mends it.
std::string fault_text(const FileVerdict& v, const std::string& what, const std::string& again) {
  switch (v.fault) {
    case FileFault::checksum:
      return what + " is damaged. " + again;
    case FileFault::unreadable:
      return what + " cannot be read: " + v.detail + ". " + again;
    case FileFault::load:
    case FileFault::none:
      break;
  }
  return what + " could not be loaded: " + v.detail + ". " + again;
}

// A present file is usable, unusable, or waiting for its check; any other
// regular file there is of the wrong size (a download cut short, a damaged copy).
FileLook look_at(const LmState& state, const ModelSource& source, const std::string& what, const std::string& again) {
  FileLook out;
  const auto id = file_identity(state.model_path(source));
  if (!id) return out;
  if (id->size == source.size) {
    out.present = true;
    if (const auto v = state.checks.verdict(source.file, *id)) {
      out.checked = true;
      if (!v->usable()) out.fault = fault_text(*v, what, again);
    }
    return out;
  }
  if (!id->regular) return out;
  const auto [has, wants] = sizes(id->size, source.size);
  if (id->size < source.size)
    out.fault = what + " is incomplete: " + has + " of " + wants + ". " + again;
  else
    out.fault = what + " is " + has + " instead of " + wants + ". " + again;
  return out;
}

struct PartView {
  std::string state;
  std::optional<std::string> error;
  bool complete = false;  // every file of the part is there at its catalog size
};

// The state rules in their order (a running download, a present part, a stored
// error, else absent), where a present part whose files have not all been
// checked is "checking", a present part with a fault is an "error" with it, and
// an absent part with a fault is one too unless a stored error says more. The
// files are looked at in the order given; the first fault is the one shown.
PartView part_view(LmState& state, const PartFields& fields, const std::vector<const ModelSource*>& files,
                   const std::string& what, const std::string& again) {
  if (fields.downloading) return {"downloading", fields.error};
  bool present = true, checked = true;
  std::optional<std::string> fault;
  for (const ModelSource* file : files) {
    FileLook look = look_at(state, *file, what, again);
    present = present && look.present;
    checked = checked && look.checked;
    if (!fault) fault = std::move(look.fault);
  }
  if (present && !fault && !checked) {
    // Never "checking" without a check to come.
    state.checks.want();
    return {"checking", fields.error, true};
  }
  if (present && !fault) return {"ready", fields.error, true};
  if (present) return {"error", fault, true};
  if (fields.error) return {"error", fields.error};
  if (fault) return {"error", fault};
  return {"absent", std::nullopt};
}

// What the status says of each part besides its state.
struct PartWords {
  const char* name;
  const char* file;   // a file of the part, for the user
  const char* again;  // what mends it
};

const PartWords& words(Part part) {
  static const PartWords fast{FAST_MODEL_NAME, "The model file", "Download it again to use the local model."};
  static const PartWords careful{CAREFUL_MODEL_NAME, "A careful-check model file",
                                 "Download the careful check again to use it."};
  return part == Part::fast ? fast : careful;
}

// Under the status lock.
PartStatus part_status(LmState& state, const LmStatusFields& fields, Part part) {
  const PartFields& f = fields.part(part);
  const PartWords& w = words(part);
  // The careful pair's base file is looked at first.
  auto files = state.catalog.files(part);
  std::reverse(files.begin(), files.end());
  const PartView view = part_view(state, f, files, w.file, w.again);
  PartStatus s;
  s.state = view.state;
  s.enabled = f.enabled;
  s.total = state.catalog.size(part);
  // A part whose files are all there has all of its bytes.
  s.downloaded = view.complete ? s.total : f.downloaded;
  s.error = view.error;
  s.name = w.name;
  s.license = MODEL_LICENSE;
  return s;
}

}  // namespace

LmStatus build_lm_status(LmState& state) {
  LmStatus s;
  {
    auto f = state.status_fields.lock();
    static_cast<PartStatus&>(s) = part_status(state, *f, Part::fast);
    static_cast<PartStatus&>(s.careful) = part_status(state, *f, Part::careful);
  }
  const Catalog& cat = state.catalog;
  s.url = cat.fast.url;
  s.bytes = s.total;
  s.path = lossy_utf8(state.model_path(cat.fast).native());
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

namespace {

// One pass: every catalog file that is there at its size and that no verdict
// speaks for is checked, and each new verdict announced.
void check_pass(LmState& state, LmEvents* events) {
  const Catalog& cat = state.catalog;
  for (const Part part : PARTS) {
    for (const ModelSource* source : cat.files(part)) {
      if (model_work_stopped()) return;
      const auto id = file_identity(state.model_path(*source));
      if (!id || id->size != source->size || state.checks.verdict(source->file, *id)) continue;
      const auto before = state.checks.kept_count();
      (void)check_file(state, *source);
      if (state.checks.kept_count() != before) emit_lm_status(events, build_lm_status(state));
    }
  }
}

}  // namespace

void start_file_checks(const std::shared_ptr<LmState>& lm, const std::shared_ptr<LmEvents>& events) {
  // The starter holds the state weakly: the state owns it.
  std::weak_ptr<LmState> weak = lm;
  lm->checks.attach([weak, events] {
    start_detached([weak, events] {
      const auto state = weak.lock();
      if (!state) return;
      while (state->checks.next_pass()) check_pass(*state, events.get());
    });
  });
}

}  // namespace orv::lm
