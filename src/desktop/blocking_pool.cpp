#include "desktop/blocking_pool.h"

#include <algorithm>

#include "core/thread.h"

namespace orv::desktop {

// Room for every thread up front: adding one must not fail after it has started.
BlockingPool::BlockingPool(unsigned max) : max_(std::max(1u, max)) { threads_.reserve(max_); }

void BlockingPool::shutdown() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    dropped.swap(jobs_);
  }
  dropped.clear();  // their replies are answered outside the pool's lock
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void BlockingPool::spawn(std::function<void()> job) {
  std::unique_lock lock(mu_);
  if (stop_) {
    lock.unlock();
    return;  // `job` is dropped here, outside the lock
  }
  jobs_.push_back(std::move(job));
  if (idle_ == 0 && threads_.size() < max_) {
    threads_.push_back(start_thread([this] { work(); }));
  } else {
    cv_.notify_one();
  }
}

void BlockingPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    --idle_;
    if (stop_) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

}  // namespace orv::desktop
