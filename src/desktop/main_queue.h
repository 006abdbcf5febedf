// Work handed to the main loop: posted from any thread, run on the main thread by
// drain() when the backend's wake() gets there.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "desktop/backend.h"

namespace orv::desktop {

// Kept apart from the App so that replies answered after the App is gone (a job
// still running at teardown) have nowhere to go.
struct MainQueue {
  std::mutex mu;
  std::deque<std::function<void()>> items;
  bool closed = false;
  Backend* backend = nullptr;

  void post(std::function<void()> fn) {
    std::lock_guard lock(mu);
    if (closed) return;
    items.push_back(std::move(fn));
    // Under the lock so the backend cannot go away between the check and the wake.
    backend->wake();
  }

  void drain() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu);
        if (items.empty() || closed) return;
        fn = std::move(items.front());
        items.pop_front();
      }
      fn();
    }
  }
};

}  // namespace orv::desktop
