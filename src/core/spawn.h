// Starting another program: by argument vector (never a shell), found on the search
// path, with none of our descriptors beyond the standard streams, and always reaped.
// Callable from any thread; `done` runs on the caller's thread or on the watcher's.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace orv {

// What became of a started program by the end of its grace period.
struct ChildOutcome {
  enum class Kind {
    not_started,  // it could not be started; `error` says why
    ended,        // it ended within the grace period
    running,      // it was still running when the grace period ended
  };
  Kind kind = Kind::not_started;
  std::string error;   // not_started: the OS error text
  int exit_code = -1;  // ended: its exit status, or -1 when a signal ended it
  int signal = 0;      // ended: the signal that ended it, else 0

  bool ended_well() const { return kind == Kind::ended && exit_code == 0; }
  // "exited with status 3", "was ended by signal 9".
  std::string describe_end() const;
};

struct ChildOptions {
  // Standard input, output and error on /dev/null instead of ours.
  bool quiet = false;
  // How long to watch for an early end. A program that fails does so at once; one
  // that is still running after this has started.
  std::chrono::milliseconds grace{3000};
};

// Starts argv[0] (looked up on PATH) with `argv`, and calls `done` once: at once when
// it cannot be started, else from a thread of its own when it ends or when the grace
// period has passed, whichever comes first. The child is reaped whenever it ends, and
// nobody waits for it. A thread that cannot be made ends the process.
void start_child(const std::vector<std::string>& argv, const ChildOptions& options,
                 std::function<void(const ChildOutcome&)> done);

}  // namespace orv
