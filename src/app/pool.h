// A fixed pool of blocking workers for the commands' long work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qm::app {

class Pool {
 public:
  explicit Pool(unsigned workers);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void submit(std::move_only_function<void()> job);
  // Runs `job` on a worker once `delay` has passed; the workers keep the time, no thread waits for it.
  void submit_after(std::chrono::milliseconds delay, std::move_only_function<void()> job);

 private:
  struct Timed {
    std::chrono::steady_clock::time_point due;
    uint64_t order;  // same due time: first submitted runs first
    std::move_only_function<void()> job;
  };
  void work(std::stop_token stop);
  // Moves due timed jobs to the queue; under mutex_.
  void release_due(std::chrono::steady_clock::time_point now);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::move_only_function<void()>> jobs_;
  std::vector<Timed> timed_;  // a heap, earliest due on top
  uint64_t timed_order_ = 0;
  std::vector<std::jthread> threads_;
};

}  // namespace qm::app
