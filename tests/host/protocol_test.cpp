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

}  // namespace
}  // namespace qm::host_test
