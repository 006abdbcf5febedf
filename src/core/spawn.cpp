#include "core/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "core/deadline.h"
#include "core/file_io.h"
#include "core/os_error.h"
#include "core/thread.h"

extern char** environ;

namespace orv {

namespace {

using Clock = std::chrono::steady_clock;

ChildOutcome ended(int status) {
  ChildOutcome o;
  o.kind = ChildOutcome::Kind::ended;
  if (WIFEXITED(status)) {
    o.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    o.signal = WTERMSIG(status);
  }
  return o;
}

// Reaps `pid`, waiting for it to end.
int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

// Watches `pid` for the grace period, reports, then reaps it.
void watch(pid_t pid, std::chrono::milliseconds grace, const std::function<void(const ChildOutcome&)>& done) {
  const auto until = Clock::now() + grace;
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool over = false;
  int status = 0;
  for (;;) {
    if (pidfd) {
      pollfd p{pidfd.get(), POLLIN, 0};
      const int r = ::poll(&p, 1, ms_until(until));
      if (r < 0 && errno == EINTR) continue;
      if (r > 0) {
        status = reap(pid);
        over = true;
      }
    } else {
      // Without process descriptors (old kernels): look now and then.
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r < 0 && errno == EINTR) continue;
      over = r == pid;
      if (!over && ms_until(until) > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
    }
    break;
  }
  pidfd.close();
  if (over) {
    done(ended(status));
    return;
  }
  ChildOutcome running;
  running.kind = ChildOutcome::Kind::running;
  done(running);
  reap(pid);
}

}  // namespace

std::string ChildOutcome::describe_end() const {
  if (signal != 0) return "was ended by signal " + std::to_string(signal);
  return "exited with status " + std::to_string(exit_code);
}

void start_child(const std::vector<std::string>& argv, const ChildOptions& options,
                 std::function<void(const ChildOutcome&)> done) {
  ChildOutcome failed;
  if (argv.empty() || argv[0].empty()) {
    failed.error = os_error_text(ENOENT);
    done(failed);
    return;
  }
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.quiet) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  // Whatever we hold open (sockets, locks, pipes) is not the child's, even where a
  // library opened it without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // We ignore SIGPIPE, and an ignored signal stays ignored across exec; the child
  // gets the defaults, and no signal blocked by the thread that starts it.
  sigset_t none, pipe;
  sigemptyset(&none);
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &pipe);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, cargv[0], &actions, &attr, cargv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    failed.error = os_error_text(rc);
    done(failed);
    return;
  }
  start_detached([pid, grace = options.grace, done = std::move(done)] { watch(pid, grace, done); });
}

}  // namespace orv
