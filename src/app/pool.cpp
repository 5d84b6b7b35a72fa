#include "pool.h"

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

void Pool::work(std::stop_token stop) {
  for (;;) {
    std::move_only_function<void()> job;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [this] { return !jobs_.empty(); })) return;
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
