#include "app/strand.h"

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qm::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A job that holds its strand until the test lets it go.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  Strand::Job job(std::vector<int>& ran, int n) {
    return [this, &ran, n] {
      opened.wait();
      ran.push_back(n);
    };
  }
};

TEST(Strand, RunsJobsOneAtATimeInPostedOrderPastAFailingJob) {
  App app = App::detached({});
  auto strand = Strand::make();
  std::vector<int> ran;  // unguarded on purpose: two jobs at once would be a data race here
  std::atomic<int> inside{0}, most{0};
  for (int n = 0; n < 200; ++n) {
    strand->post(app, [&, n] {
      most = std::max(most.load(), ++inside);
      if (n % 50 == 0) std::this_thread::yield();
      ran.push_back(n);
      --inside;
      if (n == 7) throw std::runtime_error("a job that fails");
    });
  }
  ASSERT_TRUE(strand->drain(Clock::now() + 30s));
  EXPECT_EQ(most.load(), 1);
  ASSERT_EQ(ran.size(), 200u);
  for (int n = 0; n < 200; ++n) EXPECT_EQ(ran[n], n);
}

TEST(Strand, KeepingTheLatestDropsOnlyRequestsStillWaiting) {
  App app = App::detached({});
  auto strand = Strand::make(Strand::Keep::latest);
  std::vector<int> ran;
  Gate gate;
  std::promise<void> started;
  strand->post(app, [&] {
    started.set_value();
    gate.job(ran, 1)();
  });
  started.get_future().wait();
  for (int n = 2; n <= 5; ++n) strand->post(app, [&ran, n] { ran.push_back(n); });
  gate.open.set_value();
  ASSERT_TRUE(strand->drain(Clock::now() + 30s));
  EXPECT_EQ(ran, (std::vector<int>{1, 5}));
}

TEST(Strand, DrainWaitsForTheQueueUntilItsDeadline) {
  App app = App::detached({});
  auto strand = Strand::make();
  EXPECT_TRUE(strand->drain(Clock::now())) << "an idle strand is already drained";

  std::vector<int> ran;
  Gate gate;
  strand->post(app, gate.job(ran, 1));
  strand->post(app, [&ran] { ran.push_back(2); });
  EXPECT_FALSE(strand->drain(Clock::now() + 50ms));
  EXPECT_TRUE(ran.empty());
  gate.open.set_value();
  EXPECT_TRUE(strand->drain(Clock::now() + 30s));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(Strand, EachApplicationHasOneStrandPerTag) {
  struct First {};
  struct Second {};
  App one = App::detached({}), other = App::detached({});
  EXPECT_EQ(&strand_of<First>(one), &strand_of<First>(one));
  EXPECT_NE(&strand_of<First>(one), &strand_of<Second>(one));
  EXPECT_NE(&strand_of<First>(one), &strand_of<First>(other));
}

TEST(PoolTimer, TimedJobsRunNoEarlierThanDueAndHoldNoWorkerWhileWaiting) {
  App app = App::detached({});
  const auto posted = Clock::now();
  std::mutex mutex;
  std::vector<std::pair<int, Clock::time_point>> ran;
  std::promise<void> all_ran;
  // More timers than workers: if a timer held a worker, the job posted after them could not run.
  constexpr int kTimers = 20;
  for (int n = 0; n < kTimers; ++n) {
    app.spawn_after(std::chrono::milliseconds(100 + 10 * (n % 5)), [&, n] {
      std::lock_guard lock(mutex);
      ran.emplace_back(n, Clock::now());
      if (ran.size() == kTimers + 1) all_ran.set_value();
    });
  }
  app.spawn([&] {
    std::lock_guard lock(mutex);
    ran.emplace_back(-1, Clock::now());
    if (ran.size() == kTimers + 1) all_ran.set_value();
  });
  ASSERT_EQ(all_ran.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_EQ(ran.front().first, -1) << "the job without a delay runs first";
  for (const auto& [n, when] : ran) {
    if (n >= 0) EXPECT_GE(when - posted, std::chrono::milliseconds(100 + 10 * (n % 5))) << "timer " << n;
  }
}

// A strand job may hold the last handle to the app: the pool then ends on one of its own workers,
// which must not wait for itself.
TEST(PoolTimer, TheLastHandleLetGoOnAWorkerEndsThePoolQuietly) {
  std::promise<void> let_go;
  auto gone = let_go.get_future();
  struct Signal {
    std::promise<void>* promise;
    ~Signal() {
      if (promise) promise->set_value();
    }
  };
  {
    App app = App::detached({});
    auto strand = Strand::make();
    strand->post(app, [app, signal = std::make_shared<Signal>(&let_go)] {});
  }
  EXPECT_EQ(gone.wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace qm::app
