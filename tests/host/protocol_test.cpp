// The line protocol as the shell sees it: replies, skipped lines, the end of input, the trace file and
// the command line, all against the real host.
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "host_process.h"

namespace qm::host_test {
namespace {

constexpr std::string_view kSecret = "hunter2-do-not-log";

enum class Expect { nothing, result, error };

struct LineCase {
  const char* name;
  std::string line;
  Expect expect;
  Json result = nullptr;          // for Expect::result
  std::string error_part = "";    // for Expect::error: a part of the error text
};

std::string secret_params() {
  return dump_json(Json{{"key", "leak"}, {"value", kSecret}});
}

TEST(HostProtocol, AnswersRequestsAndSkipsLinesWithoutAnUnsignedId) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const LineCase cases[] = {
      {"unknown method", request_line(1, "noSuchMethod"), Expect::error, nullptr, "Unknown method: noSuchMethod"},
      {"params a list where members are needed", R"({"id":2,"method":"setSetting","params":["appTheme","dark"]})",
       Expect::error, nullptr, "object"},
      {"params a text where members are needed", R"({"id":3,"method":"cli","params":"open"})", Expect::error,
       nullptr, "object"},
      {"no params where none are needed", R"({"id":4,"method":"settings"})", Expect::result, default_settings()},
      {"id zero", R"({"id":0,"method":"settings","params":{}})", Expect::result, default_settings()},
      {"largest id", R"({"id":18446744073709551615,"method":"settings","params":{}})", Expect::result,
       default_settings()},
      {"carriage return before the line feed", request_line(5, "settings") + "\r", Expect::result, default_settings()},
      {"no method", R"({"id":6,"params":{}})", Expect::error, nullptr, "method"},
      {"method not a text", R"({"id":7,"method":5})", Expect::error, nullptr, "method"},
      {"negative id", R"({"id":-1,"method":"setSetting","params":)" + secret_params() + "}", Expect::nothing},
      {"fractional id", R"({"id":2.5,"method":"setSetting","params":)" + secret_params() + "}", Expect::nothing},
      {"id as text", R"({"id":"8","method":"setSetting","params":)" + secret_params() + "}", Expect::nothing},
      {"no id", R"({"method":"setSetting","params":)" + secret_params() + "}", Expect::nothing},
      {"not JSON", "please store " + std::string(kSecret), Expect::nothing},
      {"JSON but not an object", R"(["setSetting",")" + std::string(kSecret) + R"("])", Expect::nothing},
      {"invalid UTF-8", "{\"id\":9,\"method\":\"settings\",\"params\":{\"x\":\"\xff\"}}", Expect::nothing},
      {"empty line", "", Expect::nothing},
  };
  int skipped = 0;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    host.send(row.line);
    // `settings` answers after every earlier line is dealt with, and shows that skipped lines stored nothing.
    auto barrier = host.call("settings");
    EXPECT_EQ(barrier.message["result"], default_settings());
    if (row.expect == Expect::nothing) {
      ++skipped;
      EXPECT_TRUE(barrier.before.empty()) << barrier.before.front();
      continue;
    }
    ASSERT_EQ(barrier.before.size(), 1u);
    const Json& reply = barrier.before.front();
    if (row.expect == Expect::result) {
      EXPECT_EQ(reply["result"], row.result);
      EXPECT_FALSE(reply.contains("error"));
    } else {
      ASSERT_TRUE(reply["error"].is_string()) << reply;
      EXPECT_NE(reply["error"].get<std::string>().find(row.error_part), std::string::npos) << reply;
      EXPECT_FALSE(reply.contains("result"));
    }
  }
  Exit exit = host.finish();
  EXPECT_EQ(exit.status, 0);
  // One short line per skipped line, and never the line itself.
  EXPECT_EQ(std::ranges::count(exit.log, '\n'), skipped) << exit.log;
  std::istringstream log(exit.log);
  for (std::string line; std::getline(log, line);) EXPECT_TRUE(line.starts_with("[host] ")) << line;
  EXPECT_EQ(exit.log.find(kSecret), std::string::npos) << exit.log;
}

TEST(HostProtocol, AnswersEveryQueuedRequestOnceThenExitsWhenInputCloses) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  constexpr std::uint64_t kRequests = 600;
  std::thread writer([&] {
    // Everything in one burst with no waiting, then the end of input right behind it.
    std::string burst;
    for (std::uint64_t id = 1; id <= kRequests; ++id) {
      if (id % 3 == 0)
        burst += request_line(id, "settings");
      else if (id % 3 == 1)
        burst += request_line(id, "setSetting", {{"key", "k" + std::to_string(id % 7)}, {"value", id}});
      else
        burst += request_line(id, "cli", {{"args", {"stats"}}, {"input", ""}});
      burst += '\n';
    }
    host.send(std::string_view(burst).substr(0, burst.size() - 1));
    host.close_input();
  });
  std::map<std::uint64_t, int> answers;
  while (auto line = host.read_line()) {
    ASSERT_TRUE((*line)["id"].is_number_unsigned()) << *line;
    EXPECT_FALSE(line->contains("error")) << *line;
    ++answers[(*line)["id"].get<std::uint64_t>()];
  }
  writer.join();
  Exit exit = host.finish();
  EXPECT_EQ(exit.status, 0);
  EXPECT_EQ(exit.log, "");
  ASSERT_EQ(answers.size(), kRequests);
  EXPECT_EQ(answers.begin()->first, 1u);
  EXPECT_EQ(answers.rbegin()->first, kRequests);
  EXPECT_TRUE(std::ranges::all_of(answers, [](const auto& entry) { return entry.second == 1; }));
}

TEST(HostProtocol, TraceFileNamesEachRequestAndNothingElse) {
  TempDir dir;
  const auto trace = dir.path() / "trace.txt";
  HostProcess host(HostProcess::data_dir_args(dir.path() / "data"), {"QUILLMOOR_HOST_TRACE=" + trace.string()});
  host.call("setSetting", {{"key", "leak"}, {"value", kSecret}});
  host.call("noSuchMethod", {{"why", kSecret}});
  host.send(R"({"id":-1,"method":"skippedMethod"})");
  host.call("settings");
  Exit exit = host.finish();
  EXPECT_EQ(exit.status, 0);
  std::ifstream file(trace);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), "setSetting\nnoSuchMethod\nsettings\n");
}

struct ArgumentCase {
  const char* name;
  std::vector<std::string> args;  // "DIR" stands for a fresh folder
};

TEST(HostProtocol, BadArgumentsEndWithStatusTwoAndTouchNothing) {
  const ArgumentCase cases[] = {
      {"no arguments", {}},
      {"data folder without a value", {"--data-dir"}},
      {"data folder empty", {"--data-dir", ""}},
      {"unknown argument", {"--data-dir", "DIR", "--verbose"}},
      {"version without a value", {"--data-dir", "DIR", "--app-version"}},
      {"version but no data folder", {"--app-version", "1.0.2"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    std::vector<std::string> args = row.args;
    std::ranges::replace(args, std::string("DIR"), (dir.path() / "data").string());
    HostProcess host(args);
    Exit exit = host.finish();
    EXPECT_EQ(exit.status, 2);
    EXPECT_NE(exit.log, "");
    EXPECT_TRUE(exit.lines.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data"));
  }
}

// Page loads queued behind a slow copy: one overtaken by a newer load of the same view is answered at
// once as superseded and never runs; loads of other views still run.
TEST(HostProtocol, AQueuedPageOvertakenByANewerOneOfTheSameViewIsSuperseded) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  host.result("copied", {{"text", "alpha"}});
  host.result("copied", {{"text", "beta"}});
  struct Load {
    const char* name;
    Json params;
    int rows;  // -1: superseded
  };
  const Load loads[] = {
      {"typed first", {{"query", "alp"}, {"limit", 200}}, -1},
      {"another view", {{"query", "alp"}, {"limit", 200}, {"frequent", true}}, 0},
      {"typed on", {{"query", "beta"}, {"limit", 200}}, 1},
  };
  // One write: the copy keeps the worker busy while the reader queues the loads behind it.
  const std::uint64_t copy_id = 1;
  std::string burst = request_line(copy_id, "copied", {{"text", std::string(4 * 1024 * 1024, 'w')}});
  for (std::uint64_t i = 0; i < std::size(loads); ++i) burst += "\n" + request_line(10 + i, "page", loads[i].params);
  std::jthread sender([&] { host.send(burst); });
  std::map<std::uint64_t, Json> replies;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (replies.size() < std::size(loads) + 1) {
    auto line = host.read_line(deadline);
    ASSERT_TRUE(line) << "only " << replies.size() << " replies came";
    if (line->contains("id")) replies[(*line)["id"].get<std::uint64_t>()] = *line;
  }
  EXPECT_TRUE(replies[copy_id]["result"].contains("id")) << replies[copy_id];
  for (std::uint64_t i = 0; i < std::size(loads); ++i) {
    SCOPED_TRACE(loads[i].name);
    const Json& reply = replies[10 + i];
    if (loads[i].rows < 0) {
      EXPECT_EQ(reply.value("error", ""), "A newer request for this page came first; this one was dropped.");
    } else {
      ASSERT_TRUE(reply.contains("result")) << reply;
      EXPECT_EQ(reply["result"].size(), static_cast<std::size_t>(loads[i].rows)) << reply;
    }
  }
  EXPECT_EQ(host.finish().status, 0);
}

// A request reached after the shell stopped waiting for it is refused unrun: a take the shell reports
// as failed must not remove a stack item or burn a clip. One still awaited runs.
TEST(HostProtocol, ARequestPastItsExpiryIsRefusedWithoutRunning) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  host.result("stackCollect", {{"on", true}});
  host.result("copied", {{"text", "stacked"}});
  const std::string burning = host.result("copied", {{"text", "one-time"}})["id"];
  host.result("setBurn", {{"id", burning}, {"on", true}});
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  struct Case {
    const char* name;
    const char* method;
    Json params;
  };
  const Case cases[] = {
      {"stackNext", "stackNext", Json::object()},
      {"stackTake", "stackTake", {{"position", 0}}},
      {"a burning use", "use", {{"id", burning}}},
  };
  std::uint64_t id = 100;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    Json line = {{"id", ++id}, {"method", row.method}, {"params", row.params}, {"expires", now - 1}};
    host.send(dump_json(line));
    auto reply = host.await_reply(id);
    EXPECT_EQ(reply.message.value("error", ""), "The request waited too long and was not run.");
  }
  EXPECT_EQ(host.result("stack")["items"].size(), 2u);
  EXPECT_EQ(host.result("count"), 2);
  // Still awaited: runs as usual.
  Json line = {{"id", ++id}, {"method", "stackNext"}, {"params", Json::object()}, {"expires", now + 3'600'000}};
  host.send(dump_json(line));
  EXPECT_EQ(host.await_reply(id).message["result"].value("text", ""), "one-time");
  EXPECT_EQ(host.finish().status, 0);
}

// The shell reads at most kMaxCopyBytes from the clipboard; the host refuses more with a sentence the
// log can show.
TEST(HostProtocol, ACopyAboveTheSharedLimitIsRefused) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  // Put together by hand: turning 64 MB into JSON and back is slow enough on a busy machine.
  host.send(R"({"id":1,"method":"copied","params":{"text":")" + std::string(kMaxCopyBytes + 1, 'x') + R"("}})");
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  std::optional<Json> reply;
  while ((reply = host.read_line(deadline)) && !reply->contains("id")) {
  }
  ASSERT_TRUE(reply) << "no answer";
  EXPECT_EQ(reply->value("error", ""), "The copy is too large to keep (over 64 MB).");
  EXPECT_EQ(host.result("count"), 0);
  EXPECT_EQ(host.finish().status, 0);
}

}  // namespace
}  // namespace qm::host_test
