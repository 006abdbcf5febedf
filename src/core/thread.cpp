/*
 * Reports a failed thread start on standard error, then aborts.
 */
#include "core/thread.h"

#include <cstdio>
#include <cstdlib>

namespace orv {

void thread_spawn_failed() {
  std::fputs("failed to spawn thread\n", stderr);
  std::abort();
}

}  // namespace orv
