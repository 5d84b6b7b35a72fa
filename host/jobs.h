// Slow work off the request worker: screenshot imports and copied pictures now, later backup, export,
// key derivation and text recognition. One thread with its own connection runs the jobs in the order they
// came, so `copied` never queues behind them.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "context.h"

namespace qm::host_side {

class Jobs {
 public:
  using Job = std::function<void(JobContext&)>;

  // Opens the runner's own connection to `database`, which the worker's connection has already brought
  // up to date, and starts its thread.
  static Result<std::unique_ptr<Jobs>> start(const std::filesystem::path& database, Writer& writer,
                                             const HostInfo& info);
  // Runs every job already posted, then ends the thread.
  ~Jobs();
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;

  // From any thread.
  void post(Job job);

 private:
  Jobs(Store store, Writer& writer, const HostInfo& info);
  void run();

  Store store_;
  JobContext context_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;  // guarded by mutex_
  bool closed_ = false;   // guarded by mutex_
  std::thread thread_;    // last: started once everything it uses exists
};

}  // namespace qm::host_side
