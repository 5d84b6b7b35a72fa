// "Make a chart" against the real host: which numbers a clip's text gives, the chart note made from
// them, the pending note taken once, and the clips that make none.
#include "clip_chart.h"
#include "host_process.h"

namespace qm::host_test {
namespace {

namespace chart = host_side::clip_chart;

std::string copy(HostProcess& host, const Json& params) { return host.result("copied", params).value("id", std::string()); }

TEST(HostChart, NumbersStandingOnTheirOwnWithTheirLabels) {
  using Points = std::vector<std::pair<std::string, double>>;
  struct Case {
    const char* text;
    Points points;
    std::string heading;
  };
  const Case cases[] = {
      {"Q1 120, Q2 340", {{"Q1", 120}, {"Q2", 340}}, ""},
      {"Sales by quarter\nQ1,120\nQ2;-4.5", {{"Q1", 120}, {"Q2", -4.5}}, "Sales by quarter"},
      {"| North | $1,234.5 |\n| South | \u20ac2.5k |\n| East: 3 bn |", {{"North", 1234.5}, {"South", 2500}, {"East", 3e9}}, ""},
      {"growth 12% and 5 km", {{"growth", 12}, {"and", 5}}, ""},
      {"3,4", {{"", 3}, {"", 4}}, ""},
      // Inside words, versions and units: nothing.
      {"v1.2.3 Q4 120kg 1.5.2 abc123 4x4", {}, "v1.2.3 Q4 120kg 1.5.2 abc123 4x4"},
      {"hello", {}, "hello"},
      {"label | with | bars 7", {{"label / with / bars", 7}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const chart::Numbers numbers = chart::numbers_of(c.text);
    Points got;
    for (const auto& point : numbers.points) got.emplace_back(point.label, point.value);
    EXPECT_EQ(got, c.points);
    EXPECT_EQ(numbers.count, c.points.size());
    EXPECT_EQ(numbers.heading, c.heading);
  }
}

TEST(HostChart, AClipsNumbersBecomeAPendingChartNote) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const std::string clip = copy(host, {{"text", "Q1 120, Q2 340"}});
  const auto made = host.call("chartFromClip", {{"id", clip}});
  ASSERT_TRUE(made.message.contains("result")) << made.message;
  EXPECT_EQ(push_names(made.before), std::vector<std::string>{"notesChanged"});
  const std::string id = made.message["result"].value("id", std::string());
  ASSERT_FALSE(id.empty());

  const Json note = host.result("noteGet", {{"id", id}});
  EXPECT_EQ(note["meta"]["title"], "Chart: Q1 120, Q2 340");
  EXPECT_EQ(note["content"], "```chart\ntype: bar\n| Label | Value |\n| --- | --- |\n| Q1 | 120 |\n| Q2 | 340 |\n```\n");
  ASSERT_EQ(note["blocks"][0]["kind"], "code");
  EXPECT_TRUE(note["blocks"][0].value("picture", std::string()).starts_with("data:image/svg+xml;base64,"));

  // Pending once.
  EXPECT_EQ(host.result("noteTakePending", Json::object()), id);
  EXPECT_EQ(host.result("noteTakePending", Json::object()), nullptr);

  // A heading line titles the note and the chart; a number without words is labelled by its place; past
  // the cap the note says how many were left out.
  std::string rows = "Visits per day\n";
  for (int i = 1; i <= 150; ++i) rows += std::to_string(i * 10) + "\n";
  const std::string many = host.result("chartFromClip", {{"id", copy(host, {{"text", rows}})}}).value("id", std::string());
  const Json long_note = host.result("noteGet", {{"id", many}});
  EXPECT_EQ(long_note["meta"]["title"], "Visits per day");
  const std::string content = long_note["content"];
  EXPECT_TRUE(content.starts_with("```chart\ntype: bar\ntitle: Visits per day\n")) << content.substr(0, 80);
  EXPECT_NE(content.find("| 99 | 990 |\n| 100 | 1000 |\n```\n"), std::string::npos);
  EXPECT_EQ(content.find("| 101 |"), std::string::npos);
  EXPECT_TRUE(content.ends_with("\nThe clip holds 150 numbers; the chart shows the first 100.\n")) << content;
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostChart, NoNumbersNoNote) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const std::string files = copy(host, {{"text", "/tmp/1 2.csv"}, {"files", {"/tmp/1 2.csv"}}});
  const std::string cases[] = {copy(host, {{"text", "hello"}}), copy(host, {{"text", "Q1 Q2 v2.0"}}), files,
                               "00000000-0000-4000-8000-000000000000"};
  for (const auto& clip : cases) {
    SCOPED_TRACE(clip);
    const auto reply = host.call("chartFromClip", {{"id", clip}});
    EXPECT_EQ(reply.message["result"], nullptr) << reply.message;
    EXPECT_TRUE(push_names(reply.before).empty());
  }
  EXPECT_FALSE(host.error("chartFromClip", {{"id", "not an id!"}}).empty());
  EXPECT_EQ(host.result("noteTakePending", Json::object()), nullptr);
  EXPECT_EQ(host.result("notesList", Json::object())["items"], Json::array());
  EXPECT_EQ(host.finish().status, 0);
}

}  // namespace
}  // namespace qm::host_test
