/*
 * Runs posted jobs one at a time, in posting order, on one detached thread. The first post starts
 * run; later posts wake it through cv_; each job runs outside mu_.
 */
#include "core/ordered_worker.h"

#include "core/thread.h"

namespace orv {

void OrderedWorker::post(std::function<void()> job) {
  bool start = false;
  {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    start = !started_;
    started_ = true;
  }
  if (start) {
    start_detached([this] { run(); });
  } else {
    cv_.notify_one();
  }
}

void OrderedWorker::run() {
  for (;;) {
    std::function<void()> next;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return !jobs_.empty(); });
      next = std::move(jobs_.front());
      jobs_.pop_front();
    }
    next();
  }
}

}  // namespace orv
