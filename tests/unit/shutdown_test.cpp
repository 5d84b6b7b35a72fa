// Quitting in order: the watches' copies in flight, the host's end, and the hand-off to the UI
// thread as the loop ends.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "clipboard/capture.h"
#include "keys/expansion.h"
#include "link/host.h"
#include "desktop_support.h"

namespace qm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---- the clipboard watches ----

TEST(StopWatches, WaitsForTheCopyBeingReadAndRefusesNewOnes) {
  app::App app = app::App::detached({});
  std::atomic<bool> stopping{false};
  std::atomic<int> step{0};
  int released_at = 0;
  std::promise<void> admitted;
  std::thread watch([&] {
    capture::WatchTurn turn(app);
    admitted.set_value();
    while (!stopping) std::this_thread::yield();
    // Still reading when quit comes: its report is queued before the turn ends.
    std::this_thread::sleep_for(100ms);
    capture::queue_record(app, std::nullopt, std::nullopt);
    released_at = ++step;
  });
  admitted.get_future().wait();
  stopping = true;
  ASSERT_TRUE(capture::stop_watches(app, Clock::now() + 30s));
  const int stopped_at = ++step;
  watch.join();
  EXPECT_LT(released_at, stopped_at) << "stop_watches returned while a copy was still being read";
  EXPECT_FALSE(capture::WatchTurn(app)) << "a watch was let in after the stop";
}

TEST(StopWatches, GivesUpAtTheDeadline) {
  app::App app = app::App::detached({});
  std::promise<void> done;
  std::promise<void> admitted;
  std::thread watch([&, finished = done.get_future()] {
    capture::WatchTurn turn(app);
    admitted.set_value();
    finished.wait();
  });
  admitted.get_future().wait();
  EXPECT_FALSE(capture::stop_watches(app, Clock::now() + 200ms));
  done.set_value();
  watch.join();
}

// ---- the host ----

TEST(StopHost, ClosesItsInputWaitsAndNeverStartsAnother) {
  struct Row {
    const char* name;
    std::string script;
    std::chrono::milliseconds deadline;
    bool by_itself;
  };
  test::TempDir folder;
  const std::string marker = folder.path + "/finished";
  const Row rows[] = {
      {"ends at the end of its input", "while IFS= read -r line; do :; done; echo done >'" + marker + "'", 30s, true},
      {"ignores its input", "exec sleep 600", 300ms, false},
      {"ignores SIGTERM too", "trap '' TERM; exec sleep 600", 300ms, false},
  };
  ::signal(SIGPIPE, SIG_IGN);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    host::AppState state;
    state.pending = std::make_shared<host::PendingReplies>();
    std::atomic<int> starts{1};
    auto first = host::spawn_host("/bin/sh", {"-c", row.script}, true);
    ASSERT_TRUE(first) << first.error().text;
    host::attach_host(state, *first);
    host::HostHooks hooks{
        .spawn = [&] {
          ++starts;
          return host::spawn_host("/bin/sh", {"-c", row.script}, true);
        },
        .on_push = {},
        .quitting = [] { return false; },  // only stop_host says so
        .restarted = {},
        .gave_up = {},
    };
    auto supervisor = std::async(std::launch::async, [&, running = *first] {
      host::supervise_host(state, running, hooks, {.waits = {10ms, 10ms}, .stable = 30s});
    });
    EXPECT_EQ(host::stop_host(state, Clock::now() + row.deadline, 300ms), row.by_itself);
    ASSERT_EQ(supervisor.wait_for(30s), std::future_status::ready) << "the supervisor did not end";
    EXPECT_EQ(starts, 1) << "a host was started while quitting";
    EXPECT_NE(::kill(first->pid, 0), 0) << "the host still runs";
    auto call = host::host_call(state, "copied", Json::object(), 1s);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().text, "The host process is not running: the shell is quitting");
    if (row.by_itself) {
      EXPECT_TRUE(std::filesystem::exists(marker)) << "the host did not finish its work";
    }
  }
}

// A host that stops reading: a request larger than the pipe holds stays queued for it, and neither
// the caller that made it nor Quit waits on the pipe.
TEST(StopHost, AHostThatStopsReadingHoldsUpNeitherItsCallersNorQuit) {
  ::signal(SIGPIPE, SIG_IGN);
  host::AppState state;
  state.pending = std::make_shared<host::PendingReplies>();
  auto first = host::spawn_host("/bin/sh", {"-c", "exec sleep 600"}, true);
  ASSERT_TRUE(first) << first.error().text;
  host::attach_host(state, *first);
  host::HostHooks hooks{
      .spawn = [] { return Result<host::Spawned>(fail("no second host")); },
      .on_push = {},
      .quitting = [] { return false; },
      .restarted = {},
      .gave_up = {},
  };
  auto supervisor = std::async(std::launch::async, [&, running = *first] {
    host::supervise_host(state, running, hooks, {.waits = {}, .stable = 30s});
  });
  // On failure the stuck write is ended the hard way, so the test itself ends.
  const auto unstick = [&] { ::kill(first->pid, SIGKILL); };
  std::promise<Result<Json>> answer;
  auto asked = std::async(std::launch::async, [&] {
    host::host_call_async(state, "copied", Json{{"text", std::string(4 << 20, 'x')}},
                          [&](Result<Json> got) { answer.set_value(std::move(got)); }, 60s);
  });
  if (asked.wait_for(10s) != std::future_status::ready) {
    unstick();
    FAIL() << "the caller waited for a host that does not read";
  }
  auto stopped = std::async(std::launch::async, [&] { return host::stop_host(state, Clock::now() + 300ms, 300ms); });
  if (stopped.wait_for(10s) != std::future_status::ready) {
    unstick();
    FAIL() << "Quit waited for a host that does not read";
  }
  EXPECT_FALSE(stopped.get()) << "the host had to be ended";
  ASSERT_EQ(supervisor.wait_for(30s), std::future_status::ready) << "the supervisor did not end";
  EXPECT_NE(::kill(first->pid, 0), 0) << "the host still runs";
  auto outcome = answer.get_future();
  ASSERT_EQ(outcome.wait_for(30s), std::future_status::ready);
  auto got = outcome.get();
  ASSERT_FALSE(got);
  // Ended, the host either is seen gone first or breaks the pipe under the queued line's write.
  EXPECT_TRUE(got.error().text == "The host process stopped" ||
              got.error().text == "The host process is not running: Broken pipe")
      << got.error().text;
}

// A copy made just before Quit is still queued when Quit comes: it reaches the host before its
// input closes.
TEST(StopHost, LinesQueuedBeforeQuitReachTheHostFirst) {
  ::signal(SIGPIPE, SIG_IGN);
  test::TempDir folder;
  const std::string got = folder.path + "/got";
  host::AppState state;
  state.pending = std::make_shared<host::PendingReplies>();
  // Waits a moment before reading, so the large line is still being written when Quit comes.
  auto first = host::spawn_host("/bin/sh", {"-c", "sleep 0.2; cat >'" + got + "'"}, true);
  ASSERT_TRUE(first) << first.error().text;
  host::attach_host(state, *first);
  host::HostHooks hooks{.spawn = {}, .on_push = {}, .quitting = [] { return false; }, .restarted = {}, .gave_up = {}};
  auto supervisor = std::async(std::launch::async, [&, running = *first] {
    host::supervise_host(state, running, hooks, {.waits = {}, .stable = 30s});
  });
  const std::string text(1 << 20, 'y');
  host::host_call_async(state, "copied", Json{{"text", text}}, [](Result<Json>) {}, 60s);
  EXPECT_TRUE(host::stop_host(state, Clock::now() + 30s, 300ms));
  ASSERT_EQ(supervisor.wait_for(30s), std::future_status::ready);
  std::ifstream file(got);
  std::string line;
  ASSERT_TRUE(std::getline(file, line));
  EXPECT_EQ(parse_json(line)["params"]["text"], text);
}

// ---- the program's own threads ----

// A loop waits on its stop token the way the watches wait on their wake descriptors.
void wait_for_stop(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait(lock, stop, [] { return false; });
}

TEST(OwnedThreads, StoppedAndJoinedByTheDeadlineAndNoneStartsAfter) {
  app::App app = app::App::detached({});
  auto kept = std::make_shared<int>(0);
  std::weak_ptr<int> watched = kept;
  std::promise<void> release;
  auto released = release.get_future().share();
  app.run_thread("honours-stop", [kept = std::move(kept)](std::stop_token stop) { wait_for_stop(stop); });
  app.run_thread("ignores-stop", [released](std::stop_token) { released.wait(); });
  const auto asked = Clock::now();
  EXPECT_FALSE(app.stop_threads(asked + 300ms)) << "a thread that ignores the stop was counted as ended";
  EXPECT_LT(Clock::now() - asked, 10s) << "the deadline was not kept";
  EXPECT_TRUE(watched.expired()) << "the stopped thread's captures outlived the stop";
  release.set_value();
  std::atomic<bool> ran{false};
  app.run_thread("too-late", [&](std::stop_token) { ran = true; });
  EXPECT_TRUE(app.stop_threads(Clock::now() + 1s));
  EXPECT_FALSE(ran) << "a thread started after the stop";
}

// ---- the long-lived loops on a real X display (tests/desktop/paste_x11_test.sh, with RECORD) ----

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// How many threads of this process bear the name (as Linux keeps it: 15 characters) and how many of
// them sleep in the kernel: a loop that sleeps has come to its wait.
struct Named {
  int threads = 0;
  int sleeping = 0;
};
Named threads_named(std::string_view name) {
  const std::string wanted = std::string(name.substr(0, 15)) + "\n";
  Named found;
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ignored)) {
    if (read_file(task.path() / "comm") != wanted) continue;
    ++found.threads;
    // stat: pid (comm) state ...; the name holds no ')' here.
    const std::string stat = read_file(task.path() / "stat");
    const auto close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S') ++found.sleeping;
  }
  return found;
}

// The process's sockets: the X connections among them.
int open_sockets() {
  int count = 0;
  std::error_code ignored;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(fd.path(), unreadable).string().starts_with("socket:")) ++count;
  }
  return count;
}

// Each loop, started through an App and come to its wait, ends by the App's stop deadline and takes
// its X connections with it.
TEST(LoopStopX11, EachLoopEndsByTheDeadlineAndClosesItsConnections) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  struct Row {
    const char* name;
    bool x_display;  // false: DISPLAY unset, a Wayland display named that is not there
    std::vector<std::string_view> threads;
    std::function<void(const app::App&)> start;
  };
  const Row rows[] = {
      {"the clipboard watch waiting for an owner change", true, {"clipboard-watch"},
       [](const app::App& app) { capture::start_x11_watch(app); }},
      {"the clipboard watch comparing texts without an X display", false, {"clipboard-watch"},
       [](const app::App& app) { capture::start_x11_watch(app); }},
      {"the keyword listener's reader and engine waiting for a key", true, {"expansion-reader", "expansion-engine"},
       [](const app::App& app) { expansion::set_expansion_listening(app, true); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    test::EnvGuard env;
    if (!row.x_display) env.set("DISPLAY", nullptr).set("WAYLAND_DISPLAY", "qm-test-no-such-display");
    const int sockets_before = open_sockets();
    app::App app = app::App::detached({});
    row.start(app);
    for (auto name : row.threads) {
      const bool waits = test::wait_until(30s, [&] {
        const Named named = threads_named(name);
        return named.threads == 1 && named.sleeping == 1;
      });
      ASSERT_TRUE(waits) << name << " did not come to its wait (the listener needs RECORD)";
    }
    const auto asked = Clock::now();
    EXPECT_TRUE(app.stop_threads(asked + app::App::kThreadStopDeadline)) << "a loop ran on past the deadline";
    for (auto name : row.threads) EXPECT_EQ(threads_named(name).threads, 0) << name << " still runs";
    EXPECT_EQ(open_sockets(), sockets_before) << "a connection outlived its loop";
  }
}

// ---- the hand-off to the UI thread (needs a display) ----

TEST(AppLoopX11, ClosurePostedAsTheLoopEndsIsDroppedNotWaitedForEver) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  std::atomic<bool> ran{false};
  std::promise<bool> result;
  auto answered = result.get_future();
  std::thread waiter;
  std::optional<app::App> kept;
  app::Builder builder;
  builder.setup([&](app::App app) -> Result<void> {
    kept = app;
    app.run_on_main([&, app] {
      // The loop ends after this turn; the closure posted meanwhile is never dispatched.
      gtk_main_quit();
      waiter = std::thread([&, app] { result.set_value(app.run_on_main_wait([&] { ran = true; }, 600s)); });
      test::wait_until(10s, [] { return g_main_context_pending(nullptr) != FALSE; });
    });
    return {};
  });
  ASSERT_TRUE(builder.run({}));
  ASSERT_EQ(answered.wait_for(30s), std::future_status::ready) << "run_on_main_wait hangs after the loop ended";
  EXPECT_FALSE(answered.get());
  EXPECT_FALSE(ran);
  waiter.join();
  // Once the loop is gone, another thread's closure is dropped at once.
  std::async(std::launch::async, [&] { EXPECT_FALSE(kept->run_on_main_wait([&] { ran = true; }, 600s)); }).get();
  EXPECT_FALSE(ran);
}

TEST(AppLoopX11, RunReturnsWithTheThreadsStopped) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  std::atomic<bool> ended{false};
  app::Builder builder;
  builder.setup([&](app::App app) -> Result<void> {
    app.run_thread("waits", [&](std::stop_token stop) {
      wait_for_stop(stop);
      ended = true;
    });
    app.exit(0);
    return {};
  });
  ASSERT_TRUE(builder.run({}));
  EXPECT_TRUE(ended) << "run() returned before its thread ended";
}

TEST(AppLoopX11, ClosureNotStartedByItsDeadlineNeverRunsAndQuitHookRunsFirst) {
  QM_NEEDS_DISPLAY("QM_TEST_X11");
  std::atomic<int> late_runs{0};
  std::atomic<bool> hook_reached_loop{false};
  app::Builder builder;
  builder.on_quit([&](app::App app) { hook_reached_loop = app.run_on_main_wait([] {}); });
  builder.setup([&](app::App app) -> Result<void> {
    std::thread([&, app] {
      std::promise<void> release;
      auto released = release.get_future();
      app.run_on_main([&released] { released.wait(); });  // the UI thread is busy
      EXPECT_FALSE(app.run_on_main_wait([&] { ++late_runs; }, 200ms));
      release.set_value();
      EXPECT_TRUE(app.run_on_main_wait([] {}));  // a later closure runs; the dropped one never does
      app.exit(3);
      app.exit(4);  // ignored while quitting
    }).detach();
    return {};
  });
  auto code = builder.run({});
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 3);
  EXPECT_TRUE(hook_reached_loop) << "the quit hook could not reach the UI thread";
  EXPECT_EQ(late_runs, 0);
}

}  // namespace
}  // namespace qm
