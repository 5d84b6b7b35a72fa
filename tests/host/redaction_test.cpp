// The boxes a redacted copy covers: the words the sensitive-text rules mark, one box per word.
#include "host_process.h"

namespace qm::host_test {
namespace {

// A line as the reader gives it: words 60 px apart on row `row`.
Json line(const std::vector<std::string>& words, int row = 0) {
  Json out = {{"text", ""}, {"words", Json::array()}};
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    text += (i ? " " : "") + words[i];
    out["words"].push_back({{"text", words[i]}, {"x", 10 + 60 * int(i)}, {"y", 20 * row + 0.5}, {"w", 50}, {"h", 12}});
  }
  out["text"] = text;
  return out;
}

// The x of every box, to name which words were covered.
std::vector<double> covered_x(const Json& areas) {
  std::vector<double> out;
  for (const auto& area : areas) out.push_back(area["x"].get<double>());
  return out;
}

TEST(HostRedaction, SensitiveWordsBecomeOneBoxEachAndPlainWordsNone) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  struct Row {
    const char* name;
    Json lines;
    std::vector<double> want_x;
  } rows[] = {
      {"an e-mail", Json{line({"Write", "to", "jane.doe@example.org,", "please"})}, {130}},
      {"a card over four words, not its label", Json{line({"Card:", "4111", "1111", "1111", "1111", "exp"})},
       {70, 130, 190, 250}},
      {"an API key", Json{line({"key", "sk_live_4eC39HqLyjWDarjtT1zdp7dc", "here"})}, {70}},
      {"a token given to its name", Json{line({"api_key=Zx81kQ2mWv9sLp4rTa7u"})}, {10}},
      {"plain words", Json{line({"Invoice", "4521", "paid", "on", "2024-03-01"}), line({"Thanks!"}, 1)}, {}},
      {"a card split over two lines is no finding", Json{line({"4111", "1111"}), line({"1111", "1111"}, 1)}, {}},
      {"no lines", Json::array(), {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Json areas = host.result("redactionAreas", {{"lines", row.lines}, {"faces", Json::array()}});
    EXPECT_EQ(covered_x(areas), row.want_x) << areas;
    for (const auto& area : areas) {
      EXPECT_EQ(area["w"], 50);
      EXPECT_EQ(area["h"], 12);
      EXPECT_TRUE(area["reason"].is_string());
    }
  }
  // The box is the word's own, on its own line.
  Json second = host.result("redactionAreas", {{"lines", {line({"hello"}), line({"me@host.io"}, 3)}}, {"faces", Json::array()}});
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0]["y"], 60.5);
  EXPECT_EQ(host.error("redactionAreas", {{"faces", Json::array()}}), "\"lines\" must be a list.");
  EXPECT_EQ(host.finish().status, 0);
}

}  // namespace
}  // namespace qm::host_test
