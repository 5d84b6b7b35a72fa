#include "pool.h"

#include <algorithm>

namespace qm::app {

Pool::Pool(unsigned workers) {
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this](std::stop_token stop) { work(stop); });
}

Pool::~Pool() {
  for (auto& t : threads_) t.request_stop();
  wake_.notify_all();
}

void Pool::submit(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

namespace {

bool later(const auto& a, const auto& b) { return a.due != b.due ? a.due > b.due : a.order > b.order; }

}  // namespace

void Pool::submit_after(std::chrono::milliseconds delay, std::move_only_function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    timed_.push_back({std::chrono::steady_clock::now() + delay, timed_order_++, std::move(job)});
    std::ranges::push_heap(timed_, [](const Timed& a, const Timed& b) { return later(a, b); });
  }
  // Every idle worker looks again: one of them must now wait for the new, maybe earlier, time.
  wake_.notify_all();
}

void Pool::release_due(std::chrono::steady_clock::time_point now) {
  const auto cmp = [](const Timed& a, const Timed& b) { return later(a, b); };
  while (!timed_.empty() && timed_.front().due <= now) {
    std::ranges::pop_heap(timed_, cmp);
    jobs_.push_back(std::move(timed_.back().job));
    timed_.pop_back();
  }
}

void Pool::work(std::stop_token stop) {
  for (;;) {
    std::move_only_function<void()> job;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (stop.stop_requested()) return;
        release_due(std::chrono::steady_clock::now());
        if (!jobs_.empty()) break;
        if (timed_.empty())
          wake_.wait(lock, stop, [this] { return !jobs_.empty() || !timed_.empty(); });
        else {
          // A copy: the waiting list's storage moves when a timer is added meanwhile. A nearer timer
          // added while waiting ends the wait early.
          const auto due = timed_.front().due;
          wake_.wait_until(lock, stop, due, [this, due] {
            return !jobs_.empty() || (!timed_.empty() && timed_.front().due < due);
          });
        }
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (...) {
      // A job's own failure must not take the worker down; jobs answer their callers themselves.
    }
  }
}

}  // namespace qm::app
