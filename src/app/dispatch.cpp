#include "app/dispatch.h"

#include <cerrno>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "account/callback.h"
#include "account/device_name.h"
#include "account/secret.h"
#include "app/errors.h"
#include "app/front_text.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/ordered_worker.h"
#include "core/os_error.h"
#include "core/result.h"
#include "lm/download.h"
#include "lm/enable.h"
#include "lm/result_json.h"
#include "lm/score_text.h"
#include "lm/status.h"
#include "samples/samples.h"

namespace orv::app {

using desktop::App;
using desktop::Invocation;
using desktop::Reply;

namespace {

// The arguments of one call, read once, and the lookups in the framework's terms.
// Each read gives the page's error text for a missing or wrong argument.
class Call {
 public:
  Call(App& app, const Invocation& inv, const ShellOptions& options)
      : app_(app), inv_(inv), options_(options), raw_(std::holds_alternative<desktop::RawBytes>(inv.args)) {
    if (raw_) return;
    // What a command does not take must not spoil what it does.
    auto r = read_json_strict(std::get<std::string>(inv.args), lenient_outside_read_keys());
    if (r.ok) args_ = std::move(r.value);
  }

  App& app() const { return app_; }
  const std::string& name() const { return inv_.name; }
  const ShellOptions& options() const { return options_; }

  template <class T>
  Result<T*> state(std::string_view field) const {
    return app_.state<T>(field, inv_.name);
  }

  Result<bool> boolean(std::string_view key) const {
    auto v = value(key);
    if (!v) return Error{v.error()};
    bool out = false;
    if (!as_bool(**v, out)) return refuse(key, invalid_type_reason(describe_json_value(**v), "a boolean"));
    return out;
  }

  Result<std::string> string(std::string_view key) const {
    auto v = value(key);
    if (!v) return Error{v.error()};
    std::string out;
    if (!as_string(**v, out)) return refuse(key, invalid_type_reason(describe_json_value(**v), "a string"));
    return out;
  }

  // A record argument: an object (or, as the record reader also takes, its
  // fields as an array). Its fields are the body's business.
  Result<Json> record(std::string_view key, std::string_view type_name) const {
    auto v = value(key);
    if (!v) return Error{v.error()};
    if (!(*v)->is_object() && !(*v)->is_array())
      return refuse(key, invalid_type_reason(describe_json_value(**v), type_name));
    return **v;
  }

  Error refuse(std::string_view key, std::string_view reason) const {
    return Error{invalid_args(key, inv_.name, reason)};
  }

 private:
  Result<const Json*> value(std::string_view key) const {
    if (raw_) return refuse(key, bytes_payload_reason(inv_.name, key));
    const Json* v = find_key(args_, key);
    if (!v) return refuse(key, missing_key_reason(inv_.name, key));
    if (holds_too_deep(*v)) return refuse(key, "nesting too deep");
    return v;
  }

  App& app_;
  const Invocation& inv_;
  const ShellOptions& options_;
  const bool raw_;  // the page sent raw bytes: every argument is refused
  Json args_;       // null unless the arguments were a JSON value
};

// The page's answer to one call: JSON text, or an error text. Given once.
using Settle = std::function<void(Result<std::string>)>;

// What a call does once its arguments are read. Most work answers as it returns;
// open_ax_settings answers later, once a settings program has started.
using Work = std::function<void(const Settle&)>;

// Reads a call's arguments and gives its work, or the error the page gets. Where
// the handler runs where the work does (the main thread, the blocking pool), it
// does the work itself and what it gives only answers.
using Handler = Result<Work> (*)(const Call&);

// Where a command runs. Arguments are read on the main thread, so that a refusal
// answers at once, except on the blocking pool, where the whole call runs.
enum class Runs {
  main_thread,
  blocking_pool,   // lm_score: loading and measuring take seconds
  secret_worker,   // keyring calls: an unlock prompt blocks for as long as the user takes
  samples_worker,  // the journal's commands: one at a time, in the order they came
};

struct Command {
  std::string_view name;
  Runs runs;
  Handler handler;
};

// A value as the page receives it.
std::string to_json(const lm::LmStatus& s) { return lm::lm_status_json(s); }
std::string to_json(std::uint16_t n) { return std::to_string(n); }
std::string to_json(const std::optional<std::string>& text) { return text ? json_quote(*text) : "null"; }

template <class T>
Result<std::string> json_of(const Result<T>& r) {
  if (!r) return Error{r.error()};
  if constexpr (std::is_void_v<T>) {
    return std::string("null");
  } else {
    return to_json(r.value());
  }
}

// Work that answers with what `body` returns.
template <class F>
Work answer(F body) {
  return [body = std::move(body)](const Settle& settle) mutable { settle(body()); };
}

// Work that answers a constant.
Work answer_with(std::string json) {
  return [json = std::move(json)](const Settle& settle) { settle(json); };
}

// "lm-status" goes to every window through the main loop; download threads call
// this too and must never wait.
class AppLmEvents final : public lm::LmEvents {
 public:
  explicit AppLmEvents(App& app) : app_(app) {}
  void emit_lm_status(const std::string& json) override { app_.emit("lm-status", json); }

 private:
  App& app_;
};

// ---------------------------------------------------------------------------
// The interface and the extension bridge.

Result<Work> set_live(const Call& c) {
  auto live = c.state<Live>("state");
  if (!live) return Error{live.error()};
  auto on = c.boolean("on");
  if (!on) return Error{on.error()};
  (*live)->on->store(*on);
  return answer_with("null");
}

Result<Work> ax_trusted_command(const Call&) { return answer_with(ax_trusted() ? "true" : "false"); }

Result<Work> open_ax_settings_command(const Call&) {
  return Work(
      [](const Settle& settle) { open_ax_settings([settle](Result<void> started) { settle(json_of(started)); }); });
}

Result<Work> ext_info(const Call& c) {
  auto ext = c.state<ExtState>("state");
  if (!ext) return Error{ext.error()};
  JsonWriter w;
  w.begin_object().key("port").value(kExtensionPort).key("token").value((*ext)->token);
  w.key("listening").value((*ext)->listening).key("error");
  if ((*ext)->error)
    w.value(*(*ext)->error);
  else
    w.null();
  w.key("port_taken").value((*ext)->port_taken);
  // Whether the pairing survives a restart, and why not.
  w.key("saved").value(!(*ext)->token_unsaved).key("save_error");
  if ((*ext)->token_unsaved)
    w.value(*(*ext)->token_unsaved);
  else
    w.null();
  w.end_object();
  return answer_with(w.take());
}

Result<Work> set_band_command(const Call& c) {
  auto band = c.string("band");
  if (!band) return Error{band.error()};
  set_band(c.app(), *band);
  return answer_with("null");
}

Result<Work> toggle_dialet(const Call& c) {
  toggle_dialet_window(c.app());
  return answer_with("null");
}

// ---------------------------------------------------------------------------
// The local models.

// The model state and the announcer, then the command's body on the main thread.
template <class F>
Result<Work> lm_command(const Call& c, F body) {
  auto lm = c.state<LmHandle>("lm");
  if (!lm) return Error{lm.error()};
  return body((*lm)->state, std::make_shared<AppLmEvents>(c.app()));
}

using LmState = std::shared_ptr<lm::LmState>;
using LmEvents = std::shared_ptr<AppLmEvents>;

Result<Work> lm_score(const Call& c) {
  auto lm = c.state<LmHandle>("lm");
  if (!lm) return Error{lm.error()};
  auto text = c.string("text");
  if (!text) return Error{text.error()};
  const auto& state = (*lm)->state;
  const std::uint64_t kept = state->checks.kept_count();
  lm::ScoreOutcome out = c.options().score(state, std::move(*text));
  // A model file checked or found unusable in this run: the page learns it as it learns any change.
  if (state->checks.kept_count() != kept) AppLmEvents(c.app()).emit_lm_status(to_json(lm::build_lm_status(*state)));
  // The failure leaves as the text the page reads its kind from.
  if (!out) return Error{lm::score_error_text(out.error())};
  return answer_with(out.value() ? lm::score_result_json(*out.value()) : "null");
}

Result<Work> lm_status(const Call& c) {
  return lm_command(
      c, [](const LmState& lm, const LmEvents&) -> Result<Work> { return answer_with(to_json(lm::lm_status(lm))); });
}

Result<Work> lm_cancel(const Call& c) {
  return lm_command(c, [](const LmState& lm, const LmEvents&) -> Result<Work> {
    lm::lm_cancel(lm);
    return answer_with("null");
  });
}

// The commands that act on one part of the local model, by part.
template <lm::Part part>
Result<Work> lm_download(const Call& c) {
  return lm_command(c, [](const LmState& lm, const LmEvents& events) -> Result<Work> {
    return answer_with(to_json(lm::lm_download(lm, events, part)));
  });
}

template <lm::Part part>
Result<Work> lm_set_enabled(const Call& c) {
  return lm_command(c, [&c](const LmState& lm, const LmEvents& events) -> Result<Work> {
    auto on = c.boolean("on");
    if (!on) return Error{on.error()};
    auto status = lm::lm_set_enabled(lm, events, part, *on);
    if (!status) return Error{status.error()};
    return answer_with(to_json(*status));
  });
}

template <lm::Part part>
Result<Work> lm_remove(const Call& c) {
  return lm_command(c, [](const LmState& lm, const LmEvents& events) -> Result<Work> {
    auto status = lm::lm_remove(lm, events, part);
    if (!status) return Error{status.error()};
    return answer_with(to_json(*status));
  });
}

// ---------------------------------------------------------------------------
// Saved samples.

// A write the user asked for that failed on a file error, said with the folder
// named; other errors ("bad band") as they came.
template <class T>
Result<T> said_for_user(Result<T> r, const std::filesystem::path& data_dir,
                        std::string_view lead = "Could not save to") {
  if (r || r.error().os_errno == 0) return r;
  const int n = r.error().os_errno;
  return Error{save_failure_text(data_dir / "feedback", n, lead), n};
}

// The data directory, then the command's own arguments.
template <class F>
Result<Work> samples_command(const Call& c, F body) {
  auto d = c.state<DataDir>("d");
  if (!d) return Error{d.error()};
  return body(std::filesystem::path((*d)->path));
}

Result<Work> feedback_save(const Call& c) {
  return samples_command(c, [&c](std::filesystem::path d) -> Result<Work> {
    auto record = c.record("sample", "struct Sample");
    if (!record) return Error{record.error()};
    auto sample = samples::sample_from_json(*record);
    if (!sample) return c.refuse("sample", sample.error().message);
    return answer([d, s = std::move(*sample)] { return said_for_user(samples::feedback_save(d, s), d); });
  });
}

Result<Work> feedback_list(const Call& c) {
  return samples_command(
      c, [](std::filesystem::path d) -> Result<Work> { return answer([d] { return samples::feedback_list(d); }); });
}

// A command of one "id" argument.
template <class F>
Result<Work> samples_by_id(const Call& c, F body) {
  return samples_command(c, [&c, body](std::filesystem::path d) -> Result<Work> {
    auto id = c.string("id");
    if (!id) return Error{id.error()};
    return answer([d, id = std::move(*id), body] { return body(d, id); });
  });
}

Result<Work> feedback_get(const Call& c) { return samples_by_id(c, samples::feedback_get); }
Result<Work> feedback_delete(const Call& c) {
  return samples_by_id(c, [](const std::filesystem::path& d, const std::string& id) {
    return said_for_user(samples::feedback_delete(d, id), d, "Could not delete from");
  });
}

Result<Work> feedback_delete_all(const Call& c) {
  return samples_command(c, [](std::filesystem::path d) -> Result<Work> {
    return answer([d] { return said_for_user(samples::feedback_delete_all(d), d, "Could not delete from"); });
  });
}

Result<Work> feedback_reveal(const Call& c) {
  return samples_command(c, [](std::filesystem::path d) -> Result<Work> {
    auto shown = samples::feedback_reveal(d);
    if (!shown) return Error{shown.error()};
    return answer_with(std::move(*shown));
  });
}

// ---------------------------------------------------------------------------
// The account.

Result<Work> ov_account_listen(const Call& c) {
  App& app = c.app();
  auto sink = [&app](std::string event, std::string payload) { app.emit(std::move(event), std::move(payload)); };
  auto port = account::ov_account_listen(std::move(sink));
  if (!port) return Error{port.error()};
  return answer_with(to_json(*port));
}

Result<Work> ov_account_device_name(const Call&) { return answer_with(json_quote(account::ov_account_device_name())); }

// A keyring command: its "appId", then `body` on the secret worker.
template <class F>
Result<Work> secret_command(const Call& c, F body) {
  auto app_id = c.string("appId");
  if (!app_id) return Error{app_id.error()};
  return answer([app_id = std::move(*app_id), body] { return json_of(body(app_id)); });
}

Result<Work> ov_account_get_secret(const Call& c) { return secret_command(c, account::ov_account_get_secret); }
Result<Work> ov_account_delete_secret(const Call& c) { return secret_command(c, account::ov_account_delete_secret); }

Result<Work> ov_account_set_secret(const Call& c) {
  auto app_id = c.string("appId");
  if (!app_id) return Error{app_id.error()};
  auto value = c.string("value");
  if (!value) return Error{value.error()};
  return answer([app_id = std::move(*app_id), value = std::move(*value)] {
    return json_of(account::ov_account_set_secret(app_id, value));
  });
}

// ---------------------------------------------------------------------------

constexpr Command kCommands[] = {
    {"set_live", Runs::main_thread, set_live},
    {"ax_trusted", Runs::main_thread, ax_trusted_command},
    {"open_ax_settings", Runs::main_thread, open_ax_settings_command},
    {"ext_info", Runs::main_thread, ext_info},
    {"set_band", Runs::main_thread, set_band_command},
    {"toggle_dialet", Runs::main_thread, toggle_dialet},
    {"lm_score", Runs::blocking_pool, lm_score},
    {"lm_status", Runs::main_thread, lm_status},
    {"lm_download", Runs::main_thread, lm_download<lm::Part::fast>},
    {"lm_download_careful", Runs::main_thread, lm_download<lm::Part::careful>},
    {"lm_cancel", Runs::main_thread, lm_cancel},
    {"lm_set_enabled", Runs::main_thread, lm_set_enabled<lm::Part::fast>},
    {"lm_set_careful", Runs::main_thread, lm_set_enabled<lm::Part::careful>},
    {"lm_remove", Runs::main_thread, lm_remove<lm::Part::fast>},
    {"lm_remove_careful", Runs::main_thread, lm_remove<lm::Part::careful>},
    {"feedback_save", Runs::samples_worker, feedback_save},
    {"feedback_list", Runs::samples_worker, feedback_list},
    {"feedback_get", Runs::samples_worker, feedback_get},
    {"feedback_delete", Runs::samples_worker, feedback_delete},
    {"feedback_delete_all", Runs::samples_worker, feedback_delete_all},
    {"feedback_reveal", Runs::main_thread, feedback_reveal},
    {"ov_account_listen", Runs::main_thread, ov_account_listen},
    {"ov_account_get_secret", Runs::secret_worker, ov_account_get_secret},
    {"ov_account_set_secret", Runs::secret_worker, ov_account_set_secret},
    {"ov_account_delete_secret", Runs::secret_worker, ov_account_delete_secret},
    {"ov_account_device_name", Runs::main_thread, ov_account_device_name},
};

// The one way a call is answered.
Settle settle_with(const Reply& reply) {
  return [reply](Result<std::string> r) {
    if (r)
      reply.ok(std::move(r).value());
    else
      reply.error(r.error().message);
  };
}

// Reads the arguments and does the work where `command` says.
void run(const Command& command, App& app, const Invocation& inv, const Reply& reply,
         const std::shared_ptr<const ShellOptions>& options) {
  if (command.runs == Runs::blocking_pool) {
    app.spawn_blocking([&app, inv, reply, options, handler = command.handler] {
      try {
        Call c(app, inv, *options);
        auto work = handler(c);
        if (work)
          (*work)(settle_with(reply));
        else
          reply.error(work.error().message);
      } catch (const std::exception& e) {
        // A measurement that did not complete still gets its one answer.
        reply.error(std::string("task failed: ") + e.what());
      }
    });
    return;
  }
  Call c(app, inv, *options);
  auto work = command.handler(c);
  if (!work) {
    reply.error(work.error().message);
    return;
  }
  Settle settle = settle_with(reply);
  switch (command.runs) {
    case Runs::main_thread:
      (*work)(settle);
      return;
    case Runs::secret_worker:
      account::run_secret_job([work = std::move(*work), settle] { work(settle); });
      return;
    case Runs::samples_worker: {
      static OrderedWorker* const worker = new OrderedWorker;  // serves as long as the process
      worker->post([work = std::move(*work), settle] {
        // The journal may hold anything: a failure to allocate for it ends the
        // command, never the program (nothing on this thread would catch it).
        bool answered = false;
        try {
          work([&answered, &settle](Result<std::string> r) {
            answered = true;
            settle(std::move(r));
          });
        } catch (const std::bad_alloc&) {
          if (!answered) settle(os_error(ENOMEM));
        }
      });
      return;
    }
    case Runs::blocking_pool:
      return;  // above
  }
}

}  // namespace

bool dispatch_command(App& app, const Invocation& call, const Reply& reply,
                      const std::shared_ptr<const ShellOptions>& options) {
  for (const Command& command : kCommands) {
    if (command.name != call.name) continue;
    run(command, app, call, reply, options);
    return true;
  }
  return false;
}

desktop::CommandHandler make_dispatcher(std::shared_ptr<const ShellOptions> options) {
  return [options](App& app, const Invocation& call, const Reply& reply) {
    return dispatch_command(app, call, reply, options);
  };
}

std::shared_ptr<lm::LmEvents> lm_events(App& app) { return std::make_shared<AppLmEvents>(app); }

}  // namespace orv::app
