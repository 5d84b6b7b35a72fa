// The host link against a stand-in host played by the test over real pipes: it reads the request
// lines the link writes and answers with whatever lines a case needs.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "link/host.h"

namespace qm::host {
namespace {

using namespace std::chrono_literals;

class StandInHost {
 public:
  StandInHost() {
    int to_host[2], from_host[2];
    EXPECT_EQ(::pipe2(to_host, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(from_host, O_CLOEXEC), 0);
    host_in_ = to_host[0];
    state.stdin_fd = to_host[1];
    host_out_ = from_host[1];
    state.pending = std::make_shared<PendingReplies>();
    reader_ = std::thread([this, fd = from_host[0]] {
      host_reader_loop(fd, state, [this](const Json& push) {
        std::lock_guard lock(mutex_);
        pushes_.push_back(push);
      });
      reader_done_.set_value();
    });
  }

  ~StandInHost() {
    end_output();
    reader_.join();
    ::close(host_in_);
    ::close(state.stdin_fd);
  }

  // The next request line the link wrote, parsed.
  Json next_request() {
    std::string line;
    char c;
    while (::read(host_in_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return parse_json(line);
  }

  void write(std::string_view bytes) { ASSERT_EQ(::write(host_out_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

  void end_output() {
    if (host_out_ >= 0) ::close(host_out_);
    host_out_ = -1;
  }

  bool reader_ended_within(std::chrono::milliseconds limit) {
    return reader_done_future_.wait_for(limit) == std::future_status::ready;
  }

  std::vector<Json> pushes() {
    std::lock_guard lock(mutex_);
    return pushes_;
  }

  AppState state;

 private:
  int host_in_ = -1;
  int host_out_ = -1;
  std::thread reader_;
  std::promise<void> reader_done_;
  std::future<void> reader_done_future_ = reader_done_.get_future();
  std::mutex mutex_;
  std::vector<Json> pushes_;
};

std::future<Result<Json>> call_async(StandInHost& host, std::string method,
                                     std::chrono::milliseconds deadline = kReplyDeadline) {
  return std::async(std::launch::async, [&host, method, deadline] {
    return host_call(host.state, method, Json::object(), deadline);
  });
}

TEST(HostLink, RequestLineIsCompactWithIdMethodParamsInOrder) {
  StandInHost host;
  auto call = std::async(std::launch::async, [&] { return host_call(host.state, "settings", Json{{"a", 1}}); });
  std::string line;
  const auto sent = std::chrono::steady_clock::now();
  Json request = host.next_request();
  // Until when the answer is awaited, on the monotonic clock both processes share: most of the
  // deadline, so an answer the host sends by then still arrives in time.
  ASSERT_TRUE(request.contains("expires"));
  const auto expires = std::chrono::steady_clock::time_point(std::chrono::milliseconds(request["expires"].get<int64_t>()));
  EXPECT_GT(expires, sent);
  EXPECT_LE(expires, sent + kReplyDeadline);
  request.erase("expires");
  EXPECT_EQ(dump_json(request), R"({"id":1,"method":"settings","params":{"a":1}})");
  host.write(R"({"id":1,"result":{"x":true}})" "\n");
  auto result = call.get();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ((*result)["x"], true);
}

// The asynchronous call parks nobody: its completion comes from the reader, with the answer or, with
// no line from the host at all, at the deadline.
TEST(HostLink, AsyncCallsAreCompletedByTheReaderWithTheAnswerOrAtTheDeadline) {
  StandInHost host;
  std::promise<Result<Json>> slow, fast;
  host_call_async(host.state, "slow", Json::object(), [&](Result<Json> r) { slow.set_value(std::move(r)); }, 200ms);
  host.next_request();
  host_call_async(host.state, "fast", Json::object(), [&](Result<Json> r) { fast.set_value(std::move(r)); }, 60s);
  Json request = host.next_request();
  host.write(dump_json(Json{{"id", request["id"]}, {"result", "ok"}}) + "\n");
  EXPECT_EQ(fast.get_future().get().value(), "ok");
  auto late = slow.get_future();
  ASSERT_EQ(late.wait_for(30s), std::future_status::ready) << "the reader must wake for a deadline";
  EXPECT_EQ(late.get().error().text, "The host did not answer slow");
}

// Calls that may wait behind whole-history work on the host's job runner get the long deadline.
TEST(HostLink, JobRunnerCallsWaitLongerThanOthers) {
  const struct {
    const char* method;
    std::chrono::milliseconds deadline;
  } rows[] = {
      {"copied", kReplyDeadline},
      {"page", kReplyDeadline},
      {"saveBackup", kWholeHistoryDeadline},
      {"openBackup", kWholeHistoryDeadline},
      {"importSnippetFile", kWholeHistoryDeadline},
      {"vaultUnlock", kPasswordDeadline},
      {"vaultChangePassword", kPasswordDeadline},
      {"vaultUse", kReplyDeadline},
  };
  for (const auto& row : rows) EXPECT_EQ(reply_deadline(row.method), row.deadline) << row.method;
}

// The log gets ids and lengths only: host lines carry clip text and secrets.
TEST(HostLink, LinesThatAreNotAnswersAreLoggedWithoutTheirText) {
  StandInHost host;
  testing::internal::CaptureStderr();
  auto call = call_async(host, "m", 50ms);
  Json request = host.next_request();
  EXPECT_FALSE(call.get().has_value());
  host.write(dump_json(Json{{"id", request["id"]}, {"result", "late-secret"}}) + "\n");
  host.write("not json but secret\n");
  host.write(R"({"neither":"secret too"})" "\n");
  // A push after them shows the reader has handled the three lines.
  host.write(R"({"event":"done"})" "\n");
  for (auto until = std::chrono::steady_clock::now() + 30s; host.pushes().empty() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(5ms);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
  EXPECT_NE(log.find("late answer to request " + std::to_string(request["id"].get<int>())), std::string::npos) << log;
  EXPECT_NE(log.find("not JSON (19 bytes)"), std::string::npos) << log;
}

TEST(HostLink, RepliesInReverseOrderReachTheirOwnCallers) {
  StandInHost host;
  auto first = call_async(host, "one");
  Json r1 = host.next_request();
  auto second = call_async(host, "two");
  Json r2 = host.next_request();
  host.write(dump_json(Json{{"id", r2["id"]}, {"result", "for two"}}) + "\n");
  host.write(dump_json(Json{{"id", r1["id"]}, {"result", "for one"}}) + "\n");
  EXPECT_EQ(first.get().value(), "for one");
  EXPECT_EQ(second.get().value(), "for two");
}

TEST(HostLink, ReplyShapes) {
  struct Row {
    const char* name;
    const char* tail;  // the reply after {"id":N
    std::optional<Json> result;
    std::optional<std::string> error;
  };
  const Row rows[] = {
      {"crlf ending", R"(,"result":5})" "\r\n", Json(5), {}},
      {"error text", R"(,"error":"Nope"})" "\n", {}, "Nope"},
      {"error null", R"(,"error":null})" "\n", {}, "host error"},
      {"error number", R"(,"error":3})" "\n", {}, "host error"},
      {"error wins over result", R"(,"result":1,"error":"E"})" "\n", {}, "E"},
      {"only an id", "}\n", Json(nullptr), {}},
      {"id and event is a reply", R"(,"event":"clipsChanged","result":2})" "\n", Json(2), {}},
  };
  StandInHost host;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto call = call_async(host, "m");
    Json request = host.next_request();
    host.write(R"({"id":)" + dump_json(request["id"]) + row.tail);
    auto got = call.get();
    if (row.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().text, *row.error);
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *row.result);
    }
  }
  EXPECT_TRUE(host.pushes().empty()) << "a line with a reply id is never a push";
}

TEST(HostLink, NonIdsAndPushesAreNotReplies) {
  StandInHost host;
  auto call = call_async(host, "m");
  Json request = host.next_request();
  // -1 and 2.5 are not ids; the push goes to the push handler; then the real reply.
  host.write(R"({"id":-1,"result":"bad"})" "\n" R"({"id":2.5,"result":"bad"})" "\n");
  host.write(R"({"event":"clipsChanged"})" "\n");
  host.write(R"({"event":7})" "\n");
  host.write(dump_json(Json{{"id", request["id"]}, {"result", "good"}}) + "\n");
  EXPECT_EQ(call.get().value(), "good");
  auto pushes = host.pushes();
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[0], Json({{"event", "clipsChanged"}}));
  EXPECT_EQ(pushes[1]["event"], 7);
}

TEST(HostLink, LateReplyIsDroppedAndTheCallerGetsTheDeadlineText) {
  StandInHost host;
  auto call = call_async(host, "slowThing", 100ms);
  Json request = host.next_request();
  auto got = call.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text, "The host did not answer slowThing");
  host.write(dump_json(Json{{"id", request["id"]}, {"result", 1}}) + "\n");
  // The link stays usable, and the late line is gone with no trace.
  auto next = call_async(host, "after");
  Json r2 = host.next_request();
  host.write(dump_json(Json{{"id", r2["id"]}, {"result", 2}}) + "\n");
  EXPECT_EQ(next.get().value(), 2);
  std::lock_guard lock(host.state.pending->mutex);
  EXPECT_TRUE(host.state.pending->calls.empty());
}

TEST(HostLink, HostExitFailsEveryWaitingCall) {
  StandInHost host;
  std::vector<std::future<Result<Json>>> calls;
  for (int i = 0; i < 3; ++i) {
    calls.push_back(call_async(host, "wait"));
    host.next_request();
  }
  host.end_output();
  for (auto& call : calls) {
    auto got = call.get();
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text, "The host process stopped");
  }
}

TEST(HostLink, FinalLineWithoutLineFeedIsStillHandled) {
  StandInHost host;
  auto call = call_async(host, "m");
  Json request = host.next_request();
  host.write(dump_json(Json{{"id", request["id"]}, {"result", "last"}}));
  host.end_output();
  EXPECT_EQ(call.get().value(), "last");
}

TEST(HostLink, InvalidUtf8EndsTheReader) {
  StandInHost host;
  auto call = call_async(host, "m");
  host.next_request();
  host.write("{\"event\":\"a\xff\"}\n");
  ASSERT_TRUE(host.reader_ended_within(5s));
  EXPECT_EQ(call.get().error().text, "The host process stopped");
  EXPECT_TRUE(host.pushes().empty());
  // Writing would still succeed, but nobody reads the answers any more: a later call fails at once
  // instead of waiting out its deadline.
  auto later = call_async(host, "later", 3600s);
  ASSERT_EQ(later.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(later.get().error().text, "The host process stopped");
}

TEST(HostLink, WriteFailureNamesTheSystemError) {
  StandInHost host;
  ::close(host.state.stdin_fd);
  int devnull_reader[2];
  ASSERT_EQ(::pipe(devnull_reader), 0);
  ::close(devnull_reader[0]);  // a pipe with no reader: writing fails with EPIPE
  host.state.stdin_fd = devnull_reader[1];
  ::signal(SIGPIPE, SIG_IGN);
  auto got = host_call(host.state, "m", Json::object(), 1s);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text, "The host process is not running: Broken pipe");
  std::lock_guard lock(host.state.pending->mutex);
  EXPECT_TRUE(host.state.pending->calls.empty());
}

// A take the caller gave up on is not lost: the real host, busy with a big copy, reaches a stackNext
// only after its caller stopped waiting, and leaves the stack as it was.
TEST(HostLink, ATakeGivenUpOnLeavesTheStackItem) {
  char dir_template[] = "/tmp/qm-link-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  auto spawned = spawn_host(QM_HOST_BINARY, {"--data-dir", dir + "/data", "--app-version", "1.0.2"});
  ASSERT_TRUE(spawned) << spawned.error().text;
  AppState state;
  state.pending = std::make_shared<PendingReplies>();
  attach_host(state, *spawned);
  std::thread reader([&] { host_reader_loop(spawned->stdout_fd, state, {}); });
  ASSERT_TRUE(host_call(state, "stackCollect", Json{{"on", true}}, 60s).has_value());
  ASSERT_TRUE(host_call(state, "copied", Json{{"text", "keep-me"}}, 60s).has_value());
  // Queued behind the copy, the take waits far past its millisecond.
  auto copy = std::async(std::launch::async, [&] {
    return host_call(state, "copied", Json{{"text", std::string(20 << 20, 'b')}}, 120s);
  });
  // Parked before it is written, under the write lock the take then waits for.
  for (auto until = std::chrono::steady_clock::now() + 30s;;) {
    {
      std::lock_guard lock(state.pending->mutex);
      if (std::ranges::any_of(state.pending->calls, [](const auto& call) { return call.second.method == "copied"; }))
        break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::sleep_for(1ms);
  }
  auto taken = host_call(state, "stackNext", Json::object(), 1ms);
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().text, "The host did not answer stackNext");
  ASSERT_TRUE(copy.get().has_value());
  auto stack = host_call(state, "stack", Json::object(), 60s);
  ASSERT_TRUE(stack.has_value());
  ASSERT_FALSE((*stack)["items"].empty());
  EXPECT_EQ((*stack)["items"].back()["text"], "keep-me");
  ::close(state.stdin_fd);
  reader.join();
  ::waitpid(spawned->pid, nullptr, 0);
  std::filesystem::remove_all(dir);
}

// ---- a host process that ends, under the supervisor ----

// Answers every request with `result`.
std::string answering(std::string_view result) {
  return R"(while IFS= read -r line; do id=${line#*'"id":'}; id=${id%%,*}; printf '{"id":%s,"result":")" +
         std::string(result) + R"("}\n' "$id"; done)";
}
// Reads one request and dies without answering it.
constexpr const char* kDiesMidCall = "IFS= read -r line; kill -9 $$";
constexpr const char* kDamagedStore =
    "echo '[host] The database /d/quillmoor.db could not be opened: file is not a database.' >&2; exit 1";

// Stand-in hosts are /bin/sh scripts, one per start (the last one for every later start), run
// under supervise_host on a thread of the test's own.
class Supervised {
 public:
  explicit Supervised(std::vector<std::string> scripts, RestartPolicy policy = fast())
      : scripts_(std::move(scripts)) {
    ::signal(SIGPIPE, SIG_IGN);
    state.pending = std::make_shared<PendingReplies>();
    auto first = start();
    if (!first) {
      ADD_FAILURE() << first.error().text;
      return;
    }
    attach_host(state, *first);
    HostHooks hooks{
        .spawn = [this] { return start(); },
        .on_push = {},
        .quitting = [this] { return quitting.load(); },
        .restarted = [this] { ++restarted; },
        .gave_up =
            [this](const std::string& reason) {
              std::lock_guard lock(mutex_);
              reasons_.push_back(reason);
            },
    };
    supervisor_ = std::async(std::launch::async,
                             [this, hooks, first = *first, policy] { supervise_host(state, first, hooks, policy); });
  }

  ~Supervised() {
    quitting = true;
    {
      // The running stand-in ends at the end of its input.
      std::lock_guard lock(state.stdin_mutex);
      if (state.stdin_fd >= 0) ::close(state.stdin_fd);
      state.stdin_fd = -1;
    }
    EXPECT_TRUE(supervisor_returned_within(20s));
  }

  static RestartPolicy fast() { return RestartPolicy{.waits = {10ms, 10ms, 10ms, 10ms}, .stable = 30s}; }

  bool supervisor_returned_within(std::chrono::milliseconds limit) {
    return supervisor_.valid() && supervisor_.wait_for(limit) == std::future_status::ready;
  }
  std::vector<std::string> reasons() {
    std::lock_guard lock(mutex_);
    return reasons_;
  }

  AppState state;
  std::atomic<bool> quitting{false};
  std::atomic<int> starts{0};
  std::atomic<int> restarted{0};

 private:
  Result<Spawned> start() {
    const size_t n = std::min<size_t>(starts++, scripts_.size() - 1);
    return spawn_host("/bin/sh", {"-c", scripts_[n]}, true);
  }

  std::vector<std::string> scripts_;
  std::mutex mutex_;
  std::vector<std::string> reasons_;
  std::future<void> supervisor_;
};

TEST(HostSupervisor, HostThatDiesIsStartedAgainAndAnswers) {
  Supervised host({kDiesMidCall, answering("second")});
  // The caller waiting on the dead host hears so at once, not after the reply deadline.
  auto lost = host_call(host.state, "copied", Json::object(), 60s);
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().text, "The host process stopped");
  // The next call reaches the new host.
  auto answered = host_call(host.state, "list", Json::object(), 10s);
  ASSERT_TRUE(answered.has_value()) << answered.error().text;
  EXPECT_EQ(*answered, "second");
  EXPECT_EQ(host.starts, 2);
  EXPECT_EQ(host.restarted, 1) << "the new host is told what set-up told the first";
  EXPECT_TRUE(host.reasons().empty());
}

TEST(HostSupervisor, HostThatCannotRunIsGivenUpOnceWithItsReason) {
  struct Row {
    const char* name;
    const char* script;
    std::string reason;
  };
  const Row rows[] = {
      {"its last line", kDamagedStore, "The database /d/quillmoor.db could not be opened: file is not a database."},
      {"killed", "echo '[host] an older line' >&2; kill -9 $$", "the host process was ended by signal 9 (Killed)"},
      {"silent", "exit 4", "the host process ended with status 4"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::internal::CaptureStderr();
    Supervised host({row.script});
    ASSERT_TRUE(host.supervisor_returned_within(30s)) << "the supervisor never gave up";
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(host.starts, 5) << "one start and four more";
    EXPECT_EQ(host.restarted, 4);
    EXPECT_EQ(host.reasons(), std::vector<std::string>{row.reason});
    // Calls fail at once with the reason, long before any deadline.
    const auto before = std::chrono::steady_clock::now();
    auto got = host_call(host.state, "list", Json::object(), 60s);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text, "The host process is not running: " + row.reason);
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    if (std::string_view(row.script) == kDamagedStore) {
      EXPECT_NE(logged.find("[host] The database /d/quillmoor.db could not be opened"), std::string::npos)
          << "the host's own lines still reach our stderr:\n" << logged;
    }
  }
}

TEST(HostSupervisor, NoRestartWhileQuitting) {
  Supervised host({kDiesMidCall, answering("never")});
  host.quitting = true;
  auto lost = host_call(host.state, "copied", Json::object(), 60s);
  EXPECT_EQ(lost.error().text, "The host process stopped");
  ASSERT_TRUE(host.supervisor_returned_within(10s));
  EXPECT_EQ(host.starts, 1);
  EXPECT_EQ(host_call(host.state, "list", Json::object(), 60s).error().text,
            "The host process is not running: the shell is quitting");
}

}  // namespace
}  // namespace qm::host
