// The command dispatcher: the commands of the page, one table of {name, where
// it runs, handler}. Called on the main thread; each command's work then runs on
// the main thread, a worker of the blocking pool (lm_score), the keyring's own
// worker or the journal's ordered worker, and its answer reaches the page through
// the main loop. Every command answers once: its JSON value, or its error text
// (an argument that is missing or of the wrong type fails before any work, with
// the framework's "invalid args `{key}` for command `{name}`: ..." text).
#pragma once

#include <memory>

#include "app/shell.h"
#include "desktop/app.h"
#include "lm/status.h"

namespace orv::app {

// Returns false for a name that is not one of ours (the framework then answers
// "Command {} not found"); otherwise answers the call, now or from its worker.
bool dispatch_command(desktop::App& app, const desktop::Invocation& call, const desktop::Reply& reply,
                      const std::shared_ptr<const ShellOptions>& options);

desktop::CommandHandler make_dispatcher(std::shared_ptr<const ShellOptions> options);

// Where the scoring engine's "lm-status" events go: every window, through the
// main loop. Callable from any thread.
std::shared_ptr<lm::LmEvents> lm_events(desktop::App& app);

}  // namespace orv::app
