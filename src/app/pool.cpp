#include "pool.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>

#include "base/base.h"
#include "base/wipe.h"

namespace qm::app {

namespace {

struct Timed {
  std::chrono::steady_clock::time_point due;
  uint64_t order;  // same due time: first submitted runs first
  std::move_only_function<void()> job;
};

// The heap's order: the earliest due on top.
bool later(const Timed& a, const Timed& b) { return a.due != b.due ? a.due > b.due : a.order > b.order; }

}  // namespace

struct Pool::Shared {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::deque<std::move_only_function<void()>> jobs;
  std::vector<Timed> timed;  // a heap, earliest due on top
  uint64_t timed_order = 0;

  // Moves due timed jobs to the queue; under mutex.
  void release_due(std::chrono::steady_clock::time_point now) {
    while (!timed.empty() && timed.front().due <= now) {
      std::ranges::pop_heap(timed, later);
      jobs.push_back(std::move(timed.back().job));
      timed.pop_back();
    }
  }

  void work(std::stop_token stop) {
    for (;;) {
      std::move_only_function<void()> job;
      {
        std::unique_lock lock(mutex);
        for (;;) {
          if (stop.stop_requested()) return;
          release_due(std::chrono::steady_clock::now());
          if (!jobs.empty()) break;
          if (timed.empty()) {
            wake.wait(lock, stop, [this] { return !jobs.empty() || !timed.empty(); });
          } else {
            // A copy: the heap's storage moves when a timer is added meanwhile. A nearer timer added
            // while waiting ends the wait early.
            const auto due = timed.front().due;
            wake.wait_until(lock, stop, due,
                            [this, due] { return !jobs.empty() || (!timed.empty() && timed.front().due < due); });
          }
        }
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      // A job's failure must not take the worker down, nor pass unseen.
      try {
        job();
      } catch (const std::exception& e) {
        log_line("[pool] ", std::string("a job threw: ") + e.what());
      } catch (...) {
        log_line("[pool] ", "a job threw something that is not an exception");
      }
      // A job may have held a secret in its frames (a Vault copy, its timed clear): they go with it.
      wipe_stack_below();
    }
  }
};

Pool::Pool(unsigned workers) : shared_(std::make_shared<Shared>()) {
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i)
    threads_.emplace_back([shared = shared_](std::stop_token stop) { shared->work(stop); });
}

Pool::~Pool() {
  for (auto& t : threads_) t.request_stop();
  shared_->wake.notify_all();
  // A worker cannot wait for itself: it returns to its loop after this, sees the stop and ends, with
  // the shared state kept alive by its own handle.
  for (auto& t : threads_)
    if (t.get_id() == std::this_thread::get_id()) t.detach();
}

void Pool::submit(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(std::move(job));
  }
  shared_->wake.notify_one();
}

void Pool::submit_after(std::chrono::milliseconds delay, std::move_only_function<void()> job) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->timed.push_back({std::chrono::steady_clock::now() + delay, shared_->timed_order++, std::move(job)});
    std::ranges::push_heap(shared_->timed, later);
  }
  // Every idle worker looks again: one of them must now wait for the new, maybe earlier, time.
  shared_->wake.notify_all();
}

}  // namespace qm::app
