// Ordered work on the pool: a strand runs its jobs one at a time, in the order they were posted, on
// whichever worker is free. Work that must not overlap (key presses, copy reports) shares one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "app.h"

namespace qm::app {

class Strand : public std::enable_shared_from_this<Strand> {
 public:
  using Job = std::move_only_function<void()>;
  // latest: a job still waiting is replaced by a newer one (the running one always finishes).
  enum class Keep { all, latest };

  static std::shared_ptr<Strand> make(Keep keep = Keep::all);

  // Runs `job` on `app`'s pool after every job posted before it. Any thread; never waits.
  void post(const App& app, Job job);
  // Waits until nothing is running or waiting; false when the deadline came first. Never from one
  // of this strand's own jobs.
  bool drain(std::chrono::steady_clock::time_point deadline);

  explicit Strand(Keep keep) : keep_(keep) {}

 private:
  void run();

  const Keep keep_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  bool running_ = false;  // a worker owns the queue
};

// The one strand of `app` for Tag, made on first use. Any thread.
template <class Tag>
Strand& strand_of(const App& app, Strand::Keep keep = Strand::Keep::all) {
  struct Held {
    std::shared_ptr<Strand> strand;
  };
  return *app.state_or_make<Held>([keep] { return std::make_shared<Held>(Strand::make(keep)); })->strand;
}

}  // namespace qm::app
