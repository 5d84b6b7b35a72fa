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

// Phone numbers are covered whole, however many words OCR made of them; the other numbers of a
// screenshot (dates, times, prices, addresses, long ids) stay readable.
TEST(HostRedaction, PhoneNumbersAreCoveredAndOtherNumbersAreNot) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const struct {
    std::vector<std::string> words;
    std::vector<double> want_x;
  } rows[] = {
      {{"Call", "+1", "555-010-0199", "today"}, {70, 130}},
      {{"(030)", "1234", "5678"}, {10, 70, 130}},
      {{"Tel:", "555", "0100"}, {70, 130}},
      {{"Tel:555-0100"}, {10}},
      {{"Ring", "+44", "20", "7946", "0958,", "ask", "for", "Jo"}, {70, 130, 190, 250}},
      {{"Paris", "+33", "1", "23", "45", "67", "89", "now"}, {70, 130, 190, 250, 310, 370}},
      {{"+49", "30", "12", "34", "56", "78"}, {10, 70, 130, 190, 250, 310}},
      {{"Mobile", "06.12.34.56.78"}, {70}},
      {{"Invoice", "4521", "paid"}, {}},
      {{"Sent", "2024-03-01", "14:05"}, {}},
      {{"On", "15.12.2026", "14:05"}, {}},
      {{"Due", "12/03/2024,", "10:30", "-", "11:45"}, {}},
      {{"Total:", "12345.67"}, {}},
      {{"Price", "$", "1234", "5678"}, {}},
      {{"12", "500", "000", "€"}, {}},
      {{"Order", "12345678901"}, {}},
      {{"Order", "#123-456-789"}, {}},
      {{"Ref", "1234", "5678", "9012", "3456", "7890"}, {}},
      {{"Account", "1234", "5678", "9012"}, {}},
      {{"ID", "12", "34", "56", "78", "90", "12", "34", "56"}, {}},
      {{"Server", "10.100.200.300"}, {}},
      {{"Seasons", "2019-2024"}, {}},
      {{"https://x.org/555-010-0199"}, {}},
  };
  for (const auto& row : rows) {
    Json one = line(row.words);
    SCOPED_TRACE(one["text"].get<std::string>());
    Json areas = host.result("redactionAreas", {{"lines", Json{one}}, {"faces", Json::array()}});
    EXPECT_EQ(covered_x(areas), row.want_x) << areas;
    for (const auto& area : areas) EXPECT_EQ(area["reason"], "phone");
  }
  EXPECT_EQ(host.finish().status, 0);
}

}  // namespace
}  // namespace qm::host_test
