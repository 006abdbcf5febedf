#include "app/dispatch.h"

#include <array>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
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
#include "lm/result_json.h"
#include "lm/score_text.h"
#include "lm/download.h"
#include "lm/enable.h"
#include "lm/status.h"
#include "samples/samples.h"

namespace orv::app {

using desktop::App;
using desktop::Invocation;
using desktop::Reply;

namespace {

constexpr std::array<std::string_view, kCommandCount> kCommands = {
    "set_live",          "ax_trusted",        "open_ax_settings",
    "ext_info",          "set_band",          "toggle_dialet",
    "lm_score",          "lm_status",         "lm_download",
    "lm_download_careful", "lm_cancel",       "lm_set_enabled",
    "lm_set_careful",    "lm_remove",         "lm_remove_careful",
    "feedback_save",     "feedback_list",     "feedback_get",
    "feedback_delete",   "feedback_delete_all", "feedback_reveal",
    "ov_account_listen", "ov_account_get_secret", "ov_account_set_secret",
    "ov_account_delete_secret", "ov_account_device_name",
};

// Thrown inside one call to stop at its first bad parameter; caught at the top.
struct Refusal {
  std::string text;
};

// The arguments of one call, read once, and the lookups in the framework's terms.
class Call {
 public:
  Call(App& app, const Invocation& inv) : app_(app), inv_(inv) {
    if (inv.bytes_payload) return;
    JsonReadOptions opts;
    opts.top_level = DuplicateKeys::keep_last;
    opts.nested = DuplicateKeys::keep_last;
    // What a command does not take must not spoil what it does: values too deep,
    // lone surrogate escapes (read as U+FFFD) and huge numbers are only refused
    // in the keys that are read.
    opts.skip_too_deep = true;
    opts.lone_surrogates_as_replacement = true;
    opts.overflow_as_infinity = true;
    auto r = read_json_strict(inv.args_json, opts);
    if (r.ok) args_ = std::move(r.value);
  }

  template <class T>
  T& state(std::string_view field) {
    auto s = app_.state<T>(field, inv_.name);
    if (!s) throw Refusal{s.error()};
    return *s.value();
  }

  bool boolean(std::string_view key) {
    const Json& v = value(key);
    bool out = false;
    if (!as_bool(v, out)) throw Refusal{invalid_args(key, inv_.name, invalid_type_reason(describe_json_value(v), "a boolean"))};
    return out;
  }

  std::string string(std::string_view key) {
    const Json& v = value(key);
    std::string out;
    if (!as_string(v, out)) throw Refusal{invalid_args(key, inv_.name, invalid_type_reason(describe_json_value(v), "a string"))};
    return out;
  }

  // A record argument: an object (or, as the record reader also takes, its
  // fields as an array). Its fields are the body's business.
  Json record(std::string_view key, std::string_view type_name) {
    const Json& v = value(key);
    if (!v.is_object() && !v.is_array()) {
      throw Refusal{invalid_args(key, inv_.name, invalid_type_reason(describe_json_value(v), type_name))};
    }
    return v;
  }

 private:
  const Json& value(std::string_view key) {
    if (inv_.bytes_payload) throw Refusal{invalid_args(key, inv_.name, bytes_payload_reason(inv_.name, key))};
    const Json* v = find_key(args_, key);
    if (!v) throw Refusal{invalid_args(key, inv_.name, missing_key_reason(inv_.name, key))};
    if (holds_too_deep(*v)) throw Refusal{invalid_args(key, inv_.name, "nesting too deep")};
    return *v;
  }

  App& app_;
  const Invocation& inv_;
  Json args_;  // null unless the arguments were a JSON value
};

// "lm-status" goes to every window through the main loop; download threads call
// this too and must never wait.
class AppLmEvents final : public lm::LmEvents {
 public:
  explicit AppLmEvents(App& app) : app_(app) {}
  void emit_lm_status(const std::string& json) override { app_.emit("lm-status", json); }

 private:
  App& app_;
};

std::string status_reply(const lm::Outcome<lm::LmStatus>& out) {
  if (auto* e = std::get_if<lm::LmError>(&out)) throw Refusal{e->message};
  return lm::lm_status_json(std::get<lm::LmStatus>(out));
}

// Every command but lm_score: runs on the main thread and answers before returning.
std::string run_command(App& app, const Invocation& inv) {
  Call c(app, inv);
  const std::string& n = inv.name;

  if (n == "set_live") {
    auto& live = c.state<Live>("state");
    const bool on = c.boolean("on");
    live.on->store(on);
    return "null";
  }
  if (n == "ax_trusted") return ax_trusted() ? "true" : "false";
  if (n == "ext_info") {
    auto& ext = c.state<ExtState>("state");
    JsonWriter w;
    w.begin_object().key("port").value(kExtensionPort).key("token").value(ext.token);
    w.key("listening").value(ext.listening).key("error");
    if (ext.error)
      w.value(*ext.error);
    else
      w.null();
    w.end_object();
    return w.take();
  }
  if (n == "set_band") {
    set_band(app, c.string("band"));
    return "null";
  }
  if (n == "toggle_dialet") {
    toggle_dialet_window(app);
    return "null";
  }

  if (n.starts_with("lm_")) {
    auto& lm = c.state<LmHandle>("lm");
    auto events = std::make_shared<AppLmEvents>(app);
    if (n == "lm_status") return lm::lm_status_json(lm::lm_status(lm.state));
    if (n == "lm_download") return lm::lm_status_json(lm::lm_download(lm.state, events));
    if (n == "lm_download_careful") return lm::lm_status_json(lm::lm_download_careful(lm.state, events));
    if (n == "lm_cancel") {
      lm::lm_cancel(lm.state);
      return "null";
    }
    if (n == "lm_set_enabled") return status_reply(lm::lm_set_enabled(lm.state, events, c.boolean("on")));
    if (n == "lm_set_careful") return status_reply(lm::lm_set_careful(lm.state, events, c.boolean("on")));
    if (n == "lm_remove") return status_reply(lm::lm_remove(lm.state, events));
    if (n == "lm_remove_careful") return status_reply(lm::lm_remove_careful(lm.state, events));
  }

  if (n == "feedback_reveal") {
    auto out = samples::feedback_reveal(c.state<DataDir>("d").path);
    if (!out.ok) throw Refusal{out.text};
    return out.text;
  }
  // Every listed command is handled above or before this function.
  std::abort();
}

template <class T>
std::string account_reply(const account::Outcome<T>& out) {
  if (auto* f = std::get_if<account::Failure>(&out)) throw Refusal{f->message};
  if constexpr (std::is_same_v<T, std::uint16_t>) return std::to_string(std::get<T>(out));
  if constexpr (std::is_same_v<T, std::monostate>) return "null";
  if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    const auto& text = std::get<T>(out);
    return text ? json_quote(*text) : "null";
  }
}

// The account commands. Arguments are checked here on the main thread; keyring
// calls go to their own queue because they block, an unlock prompt for as long as
// the user takes, and the interface must not freeze meanwhile.
void start_account_command(App& app, const Invocation& inv, const Reply& reply) {
  Call c(app, inv);
  const std::string& n = inv.name;
  if (n == "ov_account_listen") {
    auto sink = [&app](std::string event, std::string payload) { app.emit(std::move(event), std::move(payload)); };
    reply.ok(account_reply(account::ov_account_listen(std::move(sink))));
    return;
  }
  if (n == "ov_account_device_name") {
    reply.ok(json_quote(account::ov_account_device_name()));
    return;
  }
  std::string app_id = c.string("appId");
  std::optional<std::string> value;
  if (n == "ov_account_set_secret") value = c.string("value");
  account::run_secret_job([n, app_id = std::move(app_id), value = std::move(value), reply] {
    try {
      if (n == "ov_account_get_secret") reply.ok(account_reply(account::ov_account_get_secret(app_id)));
      if (n == "ov_account_set_secret") reply.ok(account_reply(account::ov_account_set_secret(app_id, *value)));
      if (n == "ov_account_delete_secret") reply.ok(account_reply(account::ov_account_delete_secret(app_id)));
    } catch (const Refusal& r) {
      reply.error(r.text);
    }
  });
}

// The journal's commands run one at a time, in the order they came, on a worker
// of their own: a large journal takes seconds to read or rewrite, and the main
// loop must not wait for it. Arguments are checked here, on the main thread.
void start_samples_command(App& app, const Invocation& inv, const Reply& reply) {
  static OrderedWorker* const worker = new OrderedWorker;  // serves as long as the process
  Call c(app, inv);
  const std::string& n = inv.name;
  std::filesystem::path d = c.state<DataDir>("d").path;
  std::function<samples::Outcome()> body;
  if (n == "feedback_save") {
    samples::Sample s;
    std::string reason;
    if (!samples::sample_from_json(c.record("sample", "struct Sample"), s, reason))
      throw Refusal{invalid_args("sample", n, reason)};
    body = [d, s = std::move(s)] { return samples::feedback_save(d, s); };
  } else if (n == "feedback_list") {
    body = [d] { return samples::feedback_list(d); };
  } else if (n == "feedback_get") {
    body = [d, id = c.string("id")] { return samples::feedback_get(d, id); };
  } else if (n == "feedback_delete") {
    body = [d, id = c.string("id")] { return samples::feedback_delete(d, id); };
  } else {
    body = [d] { return samples::feedback_delete_all(d); };
  }
  worker->post([body = std::move(body), reply] {
    samples::Outcome out = body();
    if (out.ok) reply.ok(std::move(out.text));
    else reply.error(std::move(out.text));
  });
}

// lm_score: the whole call, argument handling included, runs on a worker of the
// blocking pool; the reply reaches the page through the main loop.
void start_lm_score(App& app, const Invocation& inv, const Reply& reply,
                    const std::shared_ptr<const ShellOptions>& options) {
  app.spawn_blocking([&app, inv, reply, options] {
    try {
      Call c(app, inv);
      auto lm = c.state<LmHandle>("lm").state;
      std::string text = c.string("text");
      lm::ScoreOutcome out = options->score(std::move(lm), std::move(text));
      if (auto* r = std::get_if<lm::ScoreResult>(&out)) {
        reply.ok(lm::score_result_json(*r));
      } else if (auto* e = std::get_if<lm::LmError>(&out)) {
        reply.error(e->message);
      } else {
        reply.ok("null");
      }
    } catch (const Refusal& r) {
      reply.error(r.text);
    } catch (const std::exception& e) {
      // A measurement that did not complete still gets its one answer.
      reply.error(std::string("task failed: ") + e.what());
    }
  });
}

}  // namespace

bool dispatch_command(App& app, const Invocation& call, const Reply& reply,
                      const std::shared_ptr<const ShellOptions>& options) {
  bool known = false;
  for (auto name : kCommands) known = known || name == call.name;
  if (!known) return false;
  if (call.name == "lm_score") {
    start_lm_score(app, call, reply, options);
    return true;
  }
  try {
    if (call.name.starts_with("ov_account_")) {
      start_account_command(app, call, reply);
      return true;
    }
    if (call.name == "open_ax_settings") {
      // Answered once a settings program has started, or none could.
      open_ax_settings([reply](std::optional<std::string> error) {
        if (error)
          reply.error(std::move(*error));
        else
          reply.ok("null");
      });
      return true;
    }
    if (call.name.starts_with("feedback_") && call.name != "feedback_reveal") {
      start_samples_command(app, call, reply);
      return true;
    }
    reply.ok(run_command(app, call));
  } catch (const Refusal& r) {
    reply.error(r.text);
  }
  return true;
}

desktop::CommandHandler make_dispatcher(std::shared_ptr<const ShellOptions> options) {
  return [options](App& app, const Invocation& call, const Reply& reply) {
    return dispatch_command(app, call, reply, options);
  };
}

}  // namespace orv::app
