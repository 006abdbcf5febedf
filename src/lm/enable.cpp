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
  return durable_replace(state.settings_path(), settings_json(fields.model_enabled, fields.careful_enabled), options);
}

// A failed settings write as the user reads it, with the data folder named.
Error settings_failure(const LmState& state, const std::string& text) {
  const auto n = os_error_number(text);
  return Error{n ? save_failure_text(state.settings_path().parent_path(), *n) : text};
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

Result<void> set_model_enabled(LmState& state, bool on) {
  auto fields = state.status_fields.lock();
  fields->model_enabled = on;
  (void)make_private_dirs(state.settings_path().parent_path());
  if (auto written = write_settings(state, *fields); !written) return written;
  if (!on) {
    // Drops only the slot's reference: a scoring run holding its own keeps the model.
    auto slot = state.fast_model.lock();
    slot->reset();
  }
  return {};
}

Result<void> set_careful_enabled(LmState& state, bool on) {
  Result<void> written;
  {
    auto fields = state.status_fields.lock();
    fields->careful_enabled = on;
    written = write_settings(state, *fields);
  }
  if (!written) return written;
  if (!on) {
    auto slot = state.careful_models.lock();
    slot->reset();
  }
  return {};
}

Result<LmStatus> lm_set_enabled(const std::shared_ptr<LmState>& lm, const std::shared_ptr<LmEvents>& events, bool on) {
  if (auto set = set_model_enabled(*lm, on); !set) return settings_failure(*lm, set.error());
  return announce(*lm, events.get());
}

Result<LmStatus> lm_set_careful(const std::shared_ptr<LmState>& lm, const std::shared_ptr<LmEvents>& events, bool on) {
  if (auto set = set_careful_enabled(*lm, on); !set) return settings_failure(*lm, set.error());
  return announce(*lm, events.get());
}

Result<LmStatus> lm_remove(const std::shared_ptr<LmState>& lm, const std::shared_ptr<LmEvents>& events) {
  LmState& state = *lm;
  {
    auto slot = state.fast_model.lock();
    slot->reset();
  }
  const std::filesystem::path file = state.model_path(state.catalog.fast);
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) {  // exists, whatever its size
    if (::unlink(file.c_str()) != 0)
      return Error{save_failure_text(state.models_dir, errno, "Could not remove the model from")};
  }
  ::unlink(part_path(state, state.catalog.fast).c_str());
  forget_verified(state.models_dir, state.catalog.fast);
  state.checks.forget(state.catalog.fast.file);
  state.status_fields.lock()->fast_error.reset();
  if (auto set = set_model_enabled(state, false); !set) return settings_failure(state, set.error());
  return announce(state, events.get());
}

Result<LmStatus> lm_remove_careful(const std::shared_ptr<LmState>& lm, const std::shared_ptr<LmEvents>& events) {
  LmState& state = *lm;
  {
    auto slot = state.careful_models.lock();
    slot->reset();
  }
  const Catalog& cat = state.catalog;
  // Every failure here, absence included, is ignored.
  ::unlink(state.model_path(cat.careful_base).c_str());
  ::unlink(part_path(state, cat.careful_base).c_str());
  ::unlink(state.model_path(cat.careful_instruct).c_str());
  ::unlink(part_path(state, cat.careful_instruct).c_str());
  forget_verified(state.models_dir, cat.careful_base);
  forget_verified(state.models_dir, cat.careful_instruct);
  state.checks.forget(cat.careful_base.file);
  state.checks.forget(cat.careful_instruct.file);
  state.status_fields.lock()->careful_error.reset();
  if (auto set = set_careful_enabled(state, false); !set) return settings_failure(state, set.error());
  return announce(state, events.get());
}

}  // namespace orv::lm
