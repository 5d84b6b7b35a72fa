// The Quick Palette's rows, its copies and its remembered position, against the real host.
#include "host_process.h"

namespace qm::host_test {
namespace {

std::string copy_times(HostProcess& host, const Json& params, int times) {
  std::string id;
  for (int i = 0; i < times; ++i) id = host.result("copied", params).value("id", std::string());
  return id;
}

std::vector<std::string> previews_of(const Json& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row["preview"].get<std::string>());
  return out;
}

TEST(HostPalette, PinnedFirstThenFrequentWithoutPicturesOrFiles) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const std::string pinned = copy_times(host, {{"text", "pinned  and\n\tcopied often"}}, 4);
  host.result("pin", {{"id", pinned}, {"on", true}});
  copy_times(host, {{"text", "twice"}}, 2);
  copy_times(host, {{"text", "three times"}}, 3);
  copy_times(host, {{"text", "five times"}}, 5);
  copy_times(host, {{"text", "/tmp/a.txt"}, {"files", {"/tmp/a.txt"}}}, 4);
  const std::string pinned_file = copy_times(host, {{"text", "/tmp/b.txt"}, {"files", {"/tmp/b.txt"}}}, 1);
  host.result("pin", {{"id", pinned_file}, {"on", true}});

  const Json palette = host.result("quickPalette");
  ASSERT_EQ(palette["pinned"].size(), 1u) << palette;
  // One line in the row; the tooltip keeps the text as it was.
  EXPECT_EQ(palette["pinned"][0],
            Json({{"id", pinned}, {"type", "text"}, {"preview", "pinned and copied often"},
                  {"title", "pinned  and\n\tcopied often"}, {"copyCount", 4}}));
  EXPECT_EQ(previews_of(palette["frequent"]), (std::vector<std::string>{"five times", "three times"}));
  EXPECT_EQ(palette["frequent"][0]["title"], "");

  // Both lists stay short however many clips qualify.
  for (int i = 0; i < 30; ++i) copy_times(host, {{"text", "often " + std::to_string(i)}}, 3);
  const Json capped = host.result("quickPalette");
  EXPECT_LE(capped["frequent"].size(), 10u);
  EXPECT_GE(capped["frequent"].size(), 2u);
  EXPECT_EQ(host.finish().status, 0);
}

// The palette stays on top of every window: a row the drawer masks reaches it without its text, in
// the one-line preview or the tooltip, and shows again once masking is off. A click still copies it.
TEST(HostPalette, RowsTheDrawerMasksCarryNoText) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const std::string token = "ghp_a1B2c3D4e5F6g7H8i9J0k1L2m3N4o5P6q7R8";
  const std::string named = "DB_PASSWORD=hunter22\n\nand a second line";
  const std::string pinned = copy_times(host, {{"text", token}}, 1);
  host.result("pin", {{"id", pinned}, {"on", true}});
  const std::string plain = copy_times(host, {{"text", "lunch at noon"}}, 3);
  const std::string frequent = copy_times(host, {{"text", named}}, 3);

  host.result("setSetting", {{"key", "maskSensitive"}, {"value", true}});
  const Json masked = host.result("quickPalette");
  const std::string answer = masked.dump();
  for (std::string_view secret : {"ghp_a1B2", "hunter22"}) EXPECT_EQ(answer.find(secret), std::string::npos) << answer;
  EXPECT_EQ(masked["pinned"], Json::array({{{"id", pinned}, {"type", "text"}, {"preview", ""}, {"title", ""},
                                             {"copyCount", 1}, {"sensitive", true}}}));
  ASSERT_EQ(masked["frequent"].size(), 2u) << masked;
  EXPECT_EQ(masked["frequent"][0]["id"], frequent);
  EXPECT_EQ(masked["frequent"][0]["sensitive"], true);
  EXPECT_EQ(masked["frequent"][0]["copyCount"], 3);
  EXPECT_EQ(masked["frequent"][1], Json({{"id", plain}, {"type", "text"}, {"preview", "lunch at noon"}, {"title", ""},
                                          {"copyCount", 3}}));
  // The drawer decides the same rows.
  for (const auto& row : host.result("page", {{"query", ""}, {"limit", 50}}))
    EXPECT_EQ(row["sensitive"], row["id"] != plain) << row;
  EXPECT_EQ(host.result("paletteUse", {{"id", pinned}}), Json({{"text", token}}));

  host.result("setSetting", {{"key", "maskSensitive"}, {"value", false}});
  const Json shown = host.result("quickPalette");
  EXPECT_EQ(shown["pinned"][0]["preview"], token);
  EXPECT_FALSE(shown["pinned"][0].contains("sensitive"));
  EXPECT_EQ(shown["frequent"][0]["preview"], "DB_PASSWORD=hunter22 and a second line");
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostPalette, UseAnswersTextCountsAUseAndItsEchoCountsNothing) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const std::string id = copy_times(host, {{"text", "hello palette"}}, 3);
  const std::string file = copy_times(host, {{"text", "/tmp/a.txt"}, {"files", {"/tmp/a.txt"}}}, 1);

  auto used = host.call("paletteUse", {{"id", id}});
  EXPECT_EQ(used.message["result"], Json({{"text", "hello palette"}}));
  EXPECT_EQ(push_names(used.before), std::vector<std::string>{"clipsChanged"});
  // The shell's clipboard watch reports the copy back: not a new copy, no count, no push.
  auto echo = host.call("copied", {{"text", "hello palette"}});
  EXPECT_FALSE(echo.message["result"].contains("id")) << echo.message;
  EXPECT_EQ(push_names(echo.before), std::vector<std::string>{});
  EXPECT_EQ(host.result("quickPalette")["frequent"][0]["copyCount"], 3);
  // The use counts: it leads the recently used order.
  host.result("setSetting", {{"key", "searchSort"}, {"value", "recentlyUsed"}});
  const Json recent = host.result("page", {{"query", ""}, {"limit", 200}});
  ASSERT_FALSE(recent.empty());
  EXPECT_EQ(recent[0]["id"], id);

  EXPECT_EQ(host.result("paletteUse", {{"id", file}}), nullptr);
  EXPECT_EQ(host.result("paletteUse", {{"id", "no-such-clip"}}), nullptr);
  EXPECT_FALSE(host.error("paletteUse", {{"id", "../x"}}).empty());
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostPalette, PositionKeepsOnly32BitIntegers) {
  TempDir dir;
  {
    HostProcess host(HostProcess::data_dir_args(dir.path()));
    EXPECT_EQ(host.result("palettePosition"), nullptr);
    struct Refused {
      const char* name;
      Json params;
    };
    const Refused refused[] = {
        {"a fraction", {{"x", 1.5}, {"y", 2}}},
        {"a text", {{"x", "10"}, {"y", 2}}},
        {"past 32 bits", {{"x", 2147483648LL}, {"y", 0}}},
        {"below 32 bits", {{"x", 0}, {"y", -2147483649LL}}},
        {"y missing", {{"x", 5}}},
        {"not an object", Json::array({1, 2})},
    };
    for (const auto& row : refused) {
      SCOPED_TRACE(row.name);
      EXPECT_FALSE(host.error("setPalettePosition", row.params).empty());
      EXPECT_EQ(host.result("palettePosition"), nullptr);
    }
    host.result("setPalettePosition", {{"x", -2147483648LL}, {"y", 2147483647}});
    EXPECT_EQ(host.result("palettePosition"), Json({{"x", -2147483648LL}, {"y", 2147483647}}));
    host.result("setPalettePosition", {{"x", 100}, {"y", 200}});
    EXPECT_EQ(host.finish().status, 0);
  }
  HostProcess again(HostProcess::data_dir_args(dir.path()));
  EXPECT_EQ(again.result("palettePosition"), Json({{"x", 100}, {"y", 200}}));
  EXPECT_EQ(again.finish().status, 0);
}

}  // namespace
}  // namespace qm::host_test
