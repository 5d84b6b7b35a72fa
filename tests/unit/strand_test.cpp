#include "app/strand.h"
#include "app/pool.h"

#include <atomic>
#include <functional>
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
  auto strand = Strand::make("test");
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
  auto strand = Strand::make("test", Strand::Keep::latest);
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
  auto strand = Strand::make("test");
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

struct First {
  static constexpr std::string_view name = "first";
};
struct Second {
  static constexpr std::string_view name = "second";
};

TEST(Strand, EachApplicationHasOneStrandPerTag) {
  App one = App::detached({}), other = App::detached({});
  EXPECT_EQ(&strand_of<First>(one), &strand_of<First>(one));
  EXPECT_NE(&strand_of<First>(one), &strand_of<Second>(one));
  EXPECT_NE(&strand_of<First>(one), &strand_of<First>(other));
}

// A policy lives on the tag alone: a call site cannot ask for another one, so whichever use comes
// first, the strand is the one its definition says.
struct Newest {
  static constexpr std::string_view name = "newest";
  static constexpr auto keep = Strand::Keep::latest;
};
struct Ordered {
  static constexpr std::string_view name = "ordered";
};
template <class Tag>
concept KeepGivenAtCallSite = requires(App app, Strand::Keep keep) { strand_of<Tag>(app, keep); };
static_assert(!KeepGivenAtCallSite<Newest> && !KeepGivenAtCallSite<Ordered>,
              "a call site declares a keep policy a second time");

TEST(Strand, TheTagAloneDeclaresTheKeepPolicy) {
  App app = App::detached({});
  EXPECT_EQ(strand_of<Newest>(app).keep(), Strand::Keep::latest);
  EXPECT_EQ(strand_of<Ordered>(app).keep(), Strand::Keep::all);
  EXPECT_EQ(strand_of<Newest>(app).name(), "newest");
}

// A job's failure is told, with where it ran, instead of vanishing.
TEST(Strand, AThrowingJobIsLoggedWithItsStrandsNameOrThePools) {
  struct Case {
    const char* what;
    std::function<void(App&, std::function<void()>)> run;
    std::string expected;
  };
  const Case cases[] = {
      {"strand", [](App& app, std::function<void()> job) {
         auto strand = Strand::make("capture");
         strand->post(app, std::move(job));
         ASSERT_TRUE(strand->drain(Clock::now() + 30s));
       }, "capture: a job threw: disk full"},
      {"pool", [](App&, std::function<void()> job) {
         // One worker: the job after the failing one starts only once the failure was handled.
         Pool pool(1);
         std::promise<void> next;
         pool.submit(std::move(job));
         pool.submit([&] { next.set_value(); });
         ASSERT_EQ(next.get_future().wait_for(30s), std::future_status::ready);
       }, "[pool] a job threw: disk full"},
  };
  for (const auto& c : cases) {
    App app = App::detached({});
    testing::internal::CaptureStderr();
    c.run(app, [] { throw std::runtime_error("disk full"); });
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find(c.expected), std::string::npos) << c.what << " logged: " << logged;
  }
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
    if (n >= 0) {
      EXPECT_GE(when - posted, std::chrono::milliseconds(100 + 10 * (n % 5))) << "timer " << n;
    }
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
    auto strand = Strand::make("test");
    strand->post(app, [app, signal = std::make_shared<Signal>(&let_go)] {});
  }
  EXPECT_EQ(gone.wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace qm::app
