// Stats and sittings on a fixed history: clips are copied through the host, then their copy times are set
// in the database while the host is down, so days, hours and gaps are exactly known. The host runs in a
// zone of UTC+05:30, so a figure worked out in UTC lands in another hour (or day) and shows.
#include <sqlite3.h>

#include <map>

#include "host_process.h"

namespace qm::host_test {
namespace {

constexpr std::int64_t kMinute = 60 * 1000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kOffset = 5 * kHour + 30 * kMinute;
const std::vector<std::string> kZone = {"TZ=<+0530>-5:30"};

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Today's local midnight in the host's zone.
std::int64_t local_midnight() { return (now_ms() + kOffset) / kDay * kDay - kOffset; }

// Sunday = 0 of a local time.
int local_weekday(std::int64_t ms) { return static_cast<int>(((ms + kOffset) / kDay + 4) % 7); }

std::string local_date(std::int64_t ms) {
  std::time_t seconds = static_cast<std::time_t>((ms + kOffset) / 1000);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

struct FixtureClip {
  std::string name;
  std::string text;
  std::string source;
  std::int64_t ms;
};

class HostStats : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::int64_t today = local_midnight();
    const std::int64_t yesterday = today - kDay;
    clips_ = {
        {"t1", "https://example.com/a", "Browser", today + 1 * kMinute},
        {"t2", "today two", "Editor", today + 2 * kMinute},
        {"y1", "yest one", "Editor", yesterday + 9 * kHour},
        {"y2", "yest two", "Editor", yesterday + 9 * kHour + 30 * kMinute},  // a gap of exactly 30 minutes
        {"y3", "{\"a\": 1}", "Browser", yesterday + 9 * kHour + 58 * kMinute},
        {"y4", "lone", "Editor", yesterday + 10 * kHour + 29 * kMinute},  // 31 minutes: a sitting of one
        {"y5", "late one", "Terminal", yesterday + 11 * kHour + 30 * kMinute},
        {"y6", "late two", "", yesterday + 11 * kHour + 35 * kMinute},
        {"d3", "three days", "Editor", today - 3 * kDay + 12 * kHour},
        {"w1", "before one", "Editor", today - 10 * kDay + 8 * kHour},
        {"w2", "before two", "editor", today - 10 * kDay + 8 * kHour + 5 * kMinute},
        {"old", "old", "Editor", today - 40 * kDay},
    };
    {
      HostProcess host(HostProcess::data_dir_args(dir_.path()), kZone);
      for (const auto& clip : clips_) {
        Json params{{"text", clip.text}};
        if (!clip.source.empty()) params["source"] = clip.source;
        ids_[clip.name] = host.result("copied", params)["id"].get<std::string>();
      }
      ASSERT_EQ(host.finish().status, 0);
    }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir_.path() / "quillmoor.db").c_str(), &raw), SQLITE_OK);
    Owned<sqlite3, sqlite3_close> db(raw);
    for (const auto& clip : clips_) {
      const std::string sql = "UPDATE clips SET copied_ms = " + std::to_string(clip.ms) + ", created_ms = " +
                              std::to_string(clip.ms) + " WHERE id = '" + ids_[clip.name] + "'";
      ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    }
  }

  std::int64_t at(const std::string& name) const {
    return std::ranges::find(clips_, name, &FixtureClip::name)->ms;
  }

  TempDir dir_;
  std::vector<FixtureClip> clips_;
  std::map<std::string, std::string> ids_;
};

TEST_F(HostStats, FiguresOfAFixedHistory) {
  HostProcess host(HostProcess::data_dir_args(dir_.path()), kZone);
  EXPECT_EQ(host.result("stats")["retentionDays"], 0);
  host.result("use", {{"id", ids_["t2"]}});
  host.result("use", {{"id", ids_["t2"]}});
  host.result("use", {{"id", ids_["y1"]}});
  auto snippet = host.result("saveSnippet", {{"name", "Greeting"}, {"keyword", ""}, {"group", ""}, {"body", "hello"}});
  host.result("useSnippet", {{"id", snippet["id"]}, {"answers", Json::object()}, {"clipboard", ""}});
  ASSERT_EQ(host.finish().status, 0);
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir_.path() / "quillmoor.db").c_str(), &raw), SQLITE_OK);
    Owned<sqlite3, sqlite3_close> db(raw);
    ASSERT_EQ(sqlite3_exec(raw,
                           "INSERT INTO settings (key, value) VALUES "
                           "('limits', '{\"retentionDays\":60,\"maxItems\":0,\"storageCapMB\":0}')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }

  HostProcess again(HostProcess::data_dir_args(dir_.path()), kZone);
  const Json stats = again.result("stats");
  EXPECT_EQ(stats["total"], 12);
  EXPECT_EQ(stats["retentionDays"], 60);
  EXPECT_EQ(stats["today"], 2);
  EXPECT_EQ(stats["week"], 9);        // today, yesterday's six, three days ago
  EXPECT_EQ(stats["weekBefore"], 2);  // ten days ago
  EXPECT_EQ(stats["average"], 1);     // 11 clips over the 11 days since the first of the 30
  EXPECT_GT(stats["diskBytes"].get<std::int64_t>(), 0);

  const Json& days = stats["perDay"];
  ASSERT_EQ(days.size(), 30u);
  const std::int64_t today = local_midnight();
  std::map<int, int> expected{{29, 2}, {28, 6}, {26, 1}, {19, 2}};
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(days[i]["day"], local_date(today - (29 - i) * kDay));
    EXPECT_EQ(days[i]["count"], expected.contains(i) ? expected[i] : 0);
  }

  // Local hours: yesterday 09:xx three clips, 10:xx one, 11:xx two; today 00:0x two; 40 days ago (inside
  // the 90) one at 00:00. Nothing else.
  const Json& heat = stats["heatmap"];
  ASSERT_EQ(heat.size(), 7u);
  std::map<std::pair<int, int>, int> cells{{{local_weekday(at("y1")), 9}, 3},
                                           {{local_weekday(at("y1")), 10}, 1},
                                           {{local_weekday(at("y1")), 11}, 2},
                                           {{local_weekday(at("t1")), 0}, 2},
                                           {{local_weekday(at("d3")), 12}, 1},
                                           {{local_weekday(at("w1")), 8}, 2},
                                           {{local_weekday(at("old")), 0}, 1}};
  for (int day = 0; day < 7; ++day) {
    ASSERT_EQ(heat[day].size(), 24u);
    for (int hour = 0; hour < 24; ++hour) {
      SCOPED_TRACE(std::to_string(day) + " " + std::to_string(hour));
      auto cell = cells.find({day, hour});
      EXPECT_EQ(heat[day][hour], cell == cells.end() ? 0 : cell->second);
    }
  }

  // Sources without case ("editor" is Editor), most first.
  ASSERT_EQ(stats["sources"].size(), 3u);
  EXPECT_EQ(stats["sources"][0], Json({{"name", "Editor"}, {"count", 8}}));
  EXPECT_EQ(stats["sources"][1], Json({{"name", "Browser"}, {"count", 2}}));
  EXPECT_EQ(stats["sources"][2], Json({{"name", "Terminal"}, {"count", 1}}));
  EXPECT_EQ(stats["types"], Json::parse(R"([{"name":"text","count":10},{"name":"json","count":1},)"
                                        R"({"name":"url","count":1}])"));
  EXPECT_EQ(stats["reused"], Json::parse(R"([{"label":"today two","uses":2},{"label":"yest one","uses":1}])"));
  EXPECT_EQ(stats["snippets"], Json::parse(R"([{"label":"Greeting","uses":1}])"));
  EXPECT_EQ(again.finish().status, 0);
}

TEST_F(HostStats, EmptyHistoryHasZeroFigures) {
  TempDir empty;
  HostProcess host(HostProcess::data_dir_args(empty.path()), kZone);
  const Json stats = host.result("stats");
  EXPECT_EQ(stats["total"], 0);
  EXPECT_EQ(stats["average"], 0);
  EXPECT_EQ(stats["perDay"].size(), 30u);
  EXPECT_EQ(stats["sources"], Json::array());
  EXPECT_EQ(stats["reused"], Json::array());
  EXPECT_EQ(host.result("sessions"), Json::array());
  EXPECT_EQ(host.result("savedSessions"), Json::array());
  EXPECT_EQ(host.finish().status, 0);
}

// The clip ids of a sitting, in the order given.
std::vector<std::string> clip_ids(const Json& sitting) {
  std::vector<std::string> ids;
  for (const auto& clip : sitting["clips"]) ids.push_back(clip["id"].get<std::string>());
  return ids;
}

TEST_F(HostStats, SittingsSplitAfterThirtyIdleMinutesAndSaveByTheirIds) {
  HostProcess host(HostProcess::data_dir_args(dir_.path()), kZone);
  const Json sessions = host.result("sessions");
  struct Expected {
    std::vector<std::string> clips;  // copy order
    std::string app;
  };
  // Newest first; "y4", "d3" and "old" sit alone and are left out.
  const Expected expected[] = {
      {{"t1", "t2"}, "Browser"},  // a tie goes to the app copied from first
      {{"y5", "y6"}, "Terminal"},
      {{"y1", "y2", "y3"}, "Editor"},
      {{"w1", "w2"}, "Editor"},
  };
  ASSERT_EQ(sessions.size(), std::size(expected)) << sessions;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> ids;
    for (const auto& name : expected[i].clips) ids.push_back(ids_[name]);
    EXPECT_EQ(clip_ids(sessions[i]), ids);
    EXPECT_EQ(sessions[i]["app"], expected[i].app);
    EXPECT_EQ(sessions[i]["start"], sessions[i]["clips"].front()["ts"]);
    EXPECT_EQ(sessions[i]["end"], sessions[i]["clips"].back()["ts"]);
  }
  EXPECT_EQ(sessions[2]["clips"][0]["preview"], "yest one");

  // A new copy elsewhere in time does not move the morning sitting's id.
  host.result("copied", {{"text", "just now"}});
  const Json morning = sessions[2];
  const std::string id = morning["id"].get<std::string>();
  EXPECT_EQ(host.result("sessions")[2]["id"], id);
  host.result("saveSession", {{"id", id}});
  host.result("saveSession", {{"id", id}});  // twice is once
  Json saved = host.result("savedSessions");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["id"], id);
  EXPECT_EQ(clip_ids(saved[0]), clip_ids(morning));
  EXPECT_TRUE(saved[0]["name"].get<std::string>().ends_with(", 09:00 to 09:58")) << saved[0]["name"];
  // A saved sitting is listed once, among the saved.
  for (const auto& sitting : host.result("sessions")) EXPECT_NE(sitting["id"], id);

  EXPECT_FALSE(host.error("saveSession", {{"id", "1-gone"}}).empty());
  EXPECT_FALSE(host.error("saveSession", {{"id", 5}}).empty());
  host.result("removeSession", {{"id", "1-gone"}});
  EXPECT_EQ(host.result("savedSessions").size(), 1u);

  host.result("removeSession", {{"id", id}});
  EXPECT_EQ(host.result("savedSessions"), Json::array());
  EXPECT_EQ(host.result("sessions")[2]["id"], id);

  // Saved again, it outlives a restart; a deleted clip drops out of it.
  host.result("saveSession", {{"id", id}});
  host.result("delete", {{"ids", {ids_["y2"]}}, {"byHand", true}});
  ASSERT_EQ(host.finish().status, 0);
  HostProcess again(HostProcess::data_dir_args(dir_.path()), kZone);
  saved = again.result("savedSessions");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(clip_ids(saved[0]), (std::vector<std::string>{ids_["y1"], ids_["y3"]}));
  EXPECT_EQ(again.finish().status, 0);
}

}  // namespace
}  // namespace qm::host_test
