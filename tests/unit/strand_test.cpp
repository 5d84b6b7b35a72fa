#include "app/strand.h"

#include <atomic>
#include <future>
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

}  // namespace
}  // namespace qm::app
