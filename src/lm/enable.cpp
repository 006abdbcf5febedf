#include "lm/enable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "core/file_io.h"
#include "core/os_error.h"
#include "lm/verify.h"

namespace orv::lm {
namespace {

// Replaces "settings.json" whole through a temporary file, so a crash never
// leaves half a file (which would read as both choices off). The temporary name
// is this process's own: another copy of the program on the same data directory
// writes its own. Mode 0600, as every file in the data folder.
Result<void> write_settings(const LmState& state, const LmStatusFields& fields) {
  ReplaceOptions options;
  options.temp_prefix = ".settings-";
  options.mode = 0600;
  options.force_mode = true;
  const std::string text = settings_json(fields.part(Part::fast).enabled, fields.part(Part::careful).enabled);
  return durable_replace(state.settings_path(), text, options);
}

// A failed settings write as the user reads it, with the data folder named.
Error settings_failure(const LmState& state, const Error& error) {
  if (error.os_errno == 0) return error;
  return Error{save_failure_text(state.settings_path().parent_path(), error.os_errno), error.os_errno};
}

Result<LmStatus> announce(LmState& state, LmEvents* events) {
  LmStatus status = build_lm_status(state);
  emit_lm_status(events, status);
  return status;
}

}  // namespace

std::filesystem::path part_path(const LmState& state, const ModelSource& source) {
  return state.models_dir / (source.file + ".part");
}

namespace {

// Drops only the slot's reference: a scoring run holding its own keeps the model.
void empty_slot(LmState& state, Part part) {
  if (part == Part::fast) {
    state.fast_model.lock()->reset();
  } else {
    state.careful_models.lock()->reset();
  }
}

}  // namespace

Result<void> set_enabled(LmState& state, Part part, bool on) {
  {
    auto fields = state.status_fields.lock();
    fields->part(part).enabled = on;
    // Only the fast model's switch makes the data folder first.
    if (part == Part::fast) (void)make_private_dirs(state.settings_path().parent_path());
    if (auto written = write_settings(state, *fields); !written) return written;
  }
  if (!on) empty_slot(state, part);
  return {};
}

Result<LmStatus> lm_set_enabled(const std::shared_ptr<LmState>& lm, const std::shared_ptr<LmEvents>& events, Part part,
                                bool on) {
  if (auto set = set_enabled(*lm, part, on); !set) return settings_failure(*lm, set.error());
  return announce(*lm, events.get());
}

Result<LmStatus> lm_remove(const std::shared_ptr<LmState>& lm, const std::shared_ptr<LmEvents>& events, Part part) {
  LmState& state = *lm;
  empty_slot(state, part);
  for (const ModelSource* source : state.catalog.files(part)) {
    const std::filesystem::path file = state.model_path(*source);
    // A fast model file that is there (whatever its size) and stays is the
    // command's failure; the careful pair's removals ignore every failure.
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && ::unlink(file.c_str()) != 0 && part == Part::fast) {
      const int err = errno;
      return Error{save_failure_text(state.models_dir, err, "Could not remove the model from"), err};
    }
    ::unlink(part_path(state, *source).c_str());
    forget_verified(state.models_dir, *source);
    state.checks.forget(source->file);
  }
  state.status_fields.lock()->part(part).error.reset();
  if (auto set = set_enabled(state, part, false); !set) return settings_failure(state, set.error());
  return announce(state, events.get());
}

}  // namespace orv::lm
