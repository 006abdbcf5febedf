// The threads that run blocking jobs off the main thread: spawn() from any thread;
// shutdown() (and the destructor) from the main thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orv::desktop {

// A fixed number of threads at most; jobs beyond that wait in order.
class BlockingPool {
 public:
  explicit BlockingPool(unsigned max);

  ~BlockingPool() { shutdown(); }

  // Drops the jobs still waiting and waits for the running ones. Later jobs are dropped.
  void shutdown();

  void spawn(std::function<void()> job);

 private:
  void work();

  unsigned max_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  unsigned idle_ = 0;
  bool stop_ = false;
};

}  // namespace orv::desktop
