// The job runner. WAL lets its connection read while the worker writes; when both write, BEGIN IMMEDIATE
// and the 5 s busy timeout make one wait for the other's short transaction. A job keeps its own writes
// to such short transactions and does its slow reading and file work outside them.
#include "jobs.h"

namespace qm::host_side {

namespace {

constexpr std::string_view kJobsTag = "[jobs] ";

}  // namespace

Result<std::unique_ptr<Jobs>> Jobs::start(const std::filesystem::path& database, Writer& writer,
                                          const HostInfo& info) {
  auto store = Store::open(database);
  if (!store) return std::unexpected(store.error());
  return std::unique_ptr<Jobs>(new Jobs(std::move(*store), writer, info));
}

Jobs::Jobs(Store store, Writer& writer, const HostInfo& info)
    : store_(std::move(store)), context_{store_, writer, info}, thread_([this] { run(); }) {}

Jobs::~Jobs() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_one();
  thread_.join();
}

void Jobs::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void Jobs::run() {
  store_.take_over();
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job(context_);
    } catch (...) {
      // Not the text: it can quote user data.
      log_line(kJobsTag, "a job stopped with an exception");
    }
  }
}

}  // namespace qm::host_side
