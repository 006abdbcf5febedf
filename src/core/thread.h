// Starting threads. A thread the system cannot make ends the program with
// "failed to spawn thread": nothing sound is left to do once the thread a job
// needs cannot run. Callable from any thread.
#pragma once

#include <system_error>
#include <thread>
#include <utility>

namespace orv {

// Writes "failed to spawn thread" to standard error and aborts.
[[noreturn]] void thread_spawn_failed();

// `f(args...)` on a new thread, or the end of the program when none can be made.
template <class F, class... Args>
std::thread start_thread(F&& f, Args&&... args) {
  try {
    return std::thread(std::forward<F>(f), std::forward<Args>(args)...);
  } catch (const std::system_error&) {
    thread_spawn_failed();
  }
}

// The same, on a thread that nobody joins.
template <class F, class... Args>
void start_detached(F&& f, Args&&... args) {
  start_thread(std::forward<F>(f), std::forward<Args>(args)...).detach();
}

}  // namespace orv
