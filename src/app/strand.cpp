/*
 * post queues a job, first dropping the waiting ones under Keep::latest. When no run owns the
 * queue, it spawns a pool run that keeps the strand alive. run takes jobs one at a time until the
 * queue is empty, then clears running_ and wakes drain.
 */
#include "strand.h"

#include <exception>

namespace qm::app {

std::shared_ptr<Strand> Strand::make(std::string_view name, Keep keep) { return std::make_shared<Strand>(name, keep); }

void Strand::post(const App& app, Job job) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    if (keep_ == Keep::latest) jobs_.clear();
    jobs_.push_back(std::move(job));
    start = !std::exchange(running_, true);
  }
  if (start) app.spawn([self = shared_from_this()] { self->run(); });
}

void Strand::run() {
  for (;;) {
    Job job;
    {
      std::lock_guard lock(mutex_);
      // The empty check and running_ change under one lock. A concurrent post therefore either
      // queues before this check or finds running_ false and starts a new run.
      if (jobs_.empty()) {
        running_ = false;
        idle_.notify_all();
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // One job's failure must not stop the ones behind it, nor pass unseen.
    try {
      job();
    } catch (const std::exception& e) {
      log_line("[strand] ", name_ + ": a job threw: " + e.what());
    } catch (...) {
      log_line("[strand] ", name_ + ": a job threw something that is not an exception");
    }
  }
}

bool Strand::drain(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_.wait_until(lock, deadline, [this] { return !running_ && jobs_.empty(); });
}

}  // namespace qm::app
