// A fixed pool of blocking workers for the commands' long work.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace qm::app {

class Pool {
 public:
  explicit Pool(unsigned workers);
  // Stops the workers once their jobs end; jobs still queued are dropped. It may run on one of the
  // workers (the job that let go of the last handle to the app): that one finishes on its own.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void submit(std::move_only_function<void()> job);
  // Runs `job` on a worker once `delay` has passed; the workers keep the time, no thread waits for it.
  void submit_after(std::chrono::milliseconds delay, std::move_only_function<void()> job);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;  // also held by every worker, which may outlive the pool
  std::vector<std::jthread> threads_;
};

}  // namespace qm::app
