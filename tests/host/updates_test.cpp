// The update check of a build without an update source, run with no network at all.
#include "host_process.h"

namespace qm::host_test {
namespace {

const std::vector<std::string> kNoNetwork = {"unshare", "-rn"};

std::vector<std::string> args_with_version(const TempDir& dir, const std::string& version) {
  auto args = HostProcess::data_dir_args(dir.path());
  args.insert(args.end(), {"--app-version", version});
  return args;
}

TEST(HostUpdates, AskedCheckFailsAtOnceWithoutPushAndIsRemembered) {
  TempDir dir;
  HostProcess host(args_with_version(dir, "2.4.1"), {}, kNoNetwork);
  EXPECT_EQ(host.result("updateStatus"), Json({{"on", true},
                                               {"source", false},
                                               {"current", "2.4.1"},
                                               {"latest", nullptr},
                                               {"checkedAt", nullptr},
                                               {"failed", false},
                                               {"dismissed", nullptr}}));
  for (int round = 0; round < 2; ++round) {
    const auto asked = Clock::now();
    auto checked = host.call("checkForUpdates");
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(1));
    EXPECT_EQ(checked.message.value("result", Json("missing")), nullptr);
    EXPECT_TRUE(checked.before.empty()) << "a push came: " << checked.before.front();
  }
  Json status = host.result("updateStatus");
  EXPECT_TRUE(status["checkedAt"].is_string()) << status;
  EXPECT_EQ(status["failed"], true);
  EXPECT_EQ(status["latest"], nullptr);
  auto exit = host.finish();
  EXPECT_EQ(exit.status, 0);
  EXPECT_TRUE(exit.lines.empty());
  // Said once a run, however often the user asks.
  const std::string said = "[updates] no update source in this build\n";
  const auto first = exit.log.find(said);
  EXPECT_NE(first, std::string::npos) << exit.log;
  EXPECT_EQ(exit.log.find(said, first + 1), std::string::npos) << exit.log;

  // The check's time outlives the run.
  HostProcess again(args_with_version(dir, "2.4.1"), {}, kNoNetwork);
  EXPECT_EQ(again.result("updateStatus")["checkedAt"], status["checkedAt"]);
  EXPECT_EQ(again.finish().status, 0);
}

TEST(HostUpdates, DismissedVersionIsKeptAndBadParamsAreRefused) {
  TempDir dir;
  HostProcess host(args_with_version(dir, "1.0.2"), {}, kNoNetwork);
  EXPECT_EQ(host.result("dismissUpdate", {{"version", "1.1.0"}}), nullptr);
  EXPECT_EQ(host.result("updateStatus")["dismissed"], "1.1.0");
  for (const Json& params : {Json::object(), Json{{"version", nullptr}}, Json{{"version", 11}}, Json{{"version", ""}},
                             Json{{"version", std::string(65, '1')}}, Json::array()}) {
    SCOPED_TRACE(dump_json(params));
    EXPECT_FALSE(host.error("dismissUpdate", params).empty());
  }
  EXPECT_EQ(host.result("updateStatus")["dismissed"], "1.1.0");

  host.result("setSetting", {{"key", "checkUpdates"}, {"value", false}});
  EXPECT_EQ(host.result("updateStatus")["on"], false);
  host.result("setSetting", {{"key", "checkUpdates"}, {"value", true}});
  EXPECT_EQ(host.result("updateStatus")["on"], true);
  EXPECT_EQ(host.finish().status, 0);
}

}  // namespace
}  // namespace qm::host_test
