// A queue of jobs run one at a time, in the order they were given, on a thread of
// its own: for work that blocks (the keyring, large files) and must neither hold
// the main loop nor overlap itself.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace orv {

class OrderedWorker {
 public:
  OrderedWorker() = default;
  OrderedWorker(const OrderedWorker&) = delete;
  OrderedWorker& operator=(const OrderedWorker&) = delete;

  // Queues the job; the first one starts the thread, which is detached and serves
  // for the rest of the process, so a worker must never be destroyed (keep it in
  // a static that is never freed). Any thread; never waits for the job.
  void post(std::function<void()> job);

 private:
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  bool started_ = false;
};

}  // namespace orv
