// Labels and the drawer's chip row against the real host.
#include "host_process.h"

namespace qm::host_test {
namespace {

TEST(HostLabels, LabelsTagClipsAndKeepTheirNamesUnique) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const std::string clip = host.result("copied", {{"text", "labelled"}})["id"];
  // The name is stored trimmed to Work, and passing clipId tags that clip at once, which is why
  // clipsChanged is pushed.
  auto made = host.call("createLabel", {{"name", "  Work  "}, {"clipId", clip}});
  EXPECT_EQ(push_names(made.before), std::vector<std::string>{"clipsChanged"});
  const std::string work = made.message["result"]["id"];
  const std::string home = host.result("createLabel", {{"name", "Home"}})["id"];
  EXPECT_EQ(host.result("labels"), Json({{{"id", work}, {"name", "Work"}, {"count", 1}},
                                         {{"id", home}, {"name", "Home"}, {"count", 0}}}));
  EXPECT_EQ(host.result("page", {{"query", ""}})[0]["labels"], Json({"Work"}));

  // Each row must be refused: a case-insensitive duplicate, a blank name, a name one over the 60
  // characters accepted below, and a number.
  const std::pair<const char*, Json> refused[] = {
      {"same name in other case", {{"name", "work"}}},
      {"empty name", {{"name", "   "}}},
      {"name of 61 characters", {{"name", std::string(61, 'n')}}},
      {"name not a text", {{"name", 7}}},
  };
  for (const auto& [name, params] : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(host.error("createLabel", params).empty());
  }
  EXPECT_NE(host.error("renameLabel", {{"id", home}, {"name", "WORK"}}).find("already"), std::string::npos);
  EXPECT_EQ(host.result("createLabel", {{"name", std::string(60, 'n')}}).contains("id"), true);

  host.result("addToLabel", {{"labelId", home}, {"clipId", clip}});
  host.result("renameLabel", {{"id", home}, {"name", "House"}});
  Json labels = host.result("page", {{"query", ""}})[0]["labels"];
  // The page's label names are sorted first, since the test does not pin their order.
  std::ranges::sort(labels.get_ref<Json::array_t&>());
  EXPECT_EQ(labels, Json({"House", "Work"}));
  auto removed = host.call("removeFromLabel", {{"labelId", work}, {"clipId", clip}});
  EXPECT_EQ(push_names(removed.before), std::vector<std::string>{"clipsChanged"});
  EXPECT_EQ(host.result("page", {{"query", ""}, {"labelId", work}}), Json::array());
  EXPECT_EQ(host.result("page", {{"query", ""}, {"labelId", home}}).size(), 1u);
  EXPECT_FALSE(host.error("addToLabel", {{"labelId", "999"}, {"clipId", clip}}).empty());

  // Deleting a label keeps its clips and drops everything that pointed at it.
  host.result("setLabelIcon", {{"id", home}, {"icon", "star.fill"}});
  host.result("setLabelHotkey", {{"id", home}, {"combo", "ctrl+alt+h"}});
  host.result("setChipOrder", {{"visible", {"label:" + home, "frequent"}}});
  host.result("setHiddenTabs", {{"ids", {"label:" + home, "emoji"}}});
  auto deleted = host.call("deleteLabel", {{"id", home}});
  // The deleted label held a hotkey, so hotkeysChanged is expected to follow clipsChanged.
  EXPECT_EQ(push_names(deleted.before), (std::vector<std::string>{"clipsChanged", "hotkeysChanged"}));
  // The clip survives the deletion, so the count stays at one.
  EXPECT_EQ(host.result("count"), 1);
  Json settings = host.result("settings");
  EXPECT_EQ(settings["collectionIcons"], Json::object());
  EXPECT_EQ(settings["labelHotkeys"], Json::object());
  EXPECT_EQ(settings["chipOrder"], Json({"frequent"}));
  EXPECT_EQ(settings["hiddenTabs"], Json({"emoji"}));
  // Ids are never reused, so a stale chip cannot point at a new label.
  EXPECT_NE(host.result("createLabel", {{"name", "Again"}})["id"], home);
  EXPECT_EQ(host.finish().status, 0);
}

TEST(HostLabels, ChipRowIconsAndShortcuts) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  const std::string a = host.result("createLabel", {{"name", "A"}})["id"];
  // The reply is the whole icon map keyed by label id.
  EXPECT_EQ(host.result("setLabelIcon", {{"id", a}, {"icon", "heart.fill"}}), Json({{a, "heart.fill"}}));
  EXPECT_FALSE(host.error("setLabelIcon", {{"id", a}, {"icon", "../../x"}}).empty());

  // Hidden chips keep their places while the visible ones take the new order.
  EXPECT_EQ(host.result("setChipOrder", {{"visible", {"frequent", "stack", "slots", "emoji"}}}),
            Json({"frequent", "stack", "slots", "emoji"}));
  // Before: frequent, stack, slots, emoji. Stack and slots are absent from the new list, so they
  // stay at places 1 and 2. Emoji and frequent fill places 0 and 3 in their new order. The new
  // label chip is added at the end.
  EXPECT_EQ(host.result("setChipOrder", {{"visible", {"emoji", "frequent", "label:" + a}}}),
            Json({"emoji", "stack", "slots", "frequent", "label:" + a}));
  EXPECT_FALSE(host.error("setChipOrder", {{"visible", {"notAChip"}}}).empty());
  // The repeated id is collapsed to one entry.
  EXPECT_EQ(host.result("setHiddenTabs", {{"ids", {"stack", "stack"}}}), Json({"stack"}));

  struct Case {
    const char* name;
    Json combo;
    std::string error_start;  // empty: accepted
  };
  // Rows share the label's state. The second row re-enters A's own keys in another order and is
  // accepted, so a label's current combo does not count as taken. Digit keys with ctrl+alt belong
  // to slots.
  const Case cases[] = {
      {"a free combination", "ctrl+alt+a", ""},
      {"written in another order", "alt+ctrl+a", ""},
      {"held by the clipboard shortcut", "ctrl+alt+v", "taken:Open Clipboard"},
      {"held by a slot key", "ctrl+alt+3", "taken:Slot 3"},
      {"no modifier", "a", "Use Ctrl"},
      {"capital letters", "Ctrl+Alt+A", "Use Ctrl"},
      {"unknown key", "ctrl+alt+enter", "Use Ctrl"},
      {"f25", "ctrl+f25", "Use Ctrl"},
      {"not a text", 5, "The combo"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    auto reply = host.call("setLabelHotkey", {{"id", a}, {"combo", row.combo}});
    if (row.error_start.empty()) {
      EXPECT_EQ(reply.message["result"], nullptr) << reply.message;
      EXPECT_EQ(push_names(reply.before), std::vector<std::string>{"hotkeysChanged"});
    } else {
      EXPECT_TRUE(reply.message["error"].get<std::string>().starts_with(row.error_start)) << reply.message;
    }
  }
  const std::string b = host.result("createLabel", {{"name", "B"}})["id"];
  // The error names the holder by the label's name.
  EXPECT_EQ(host.error("setLabelHotkey", {{"id", b}, {"combo", "ctrl+alt+a"}}), "taken:A");
  Json records = host.result("hotkeys");
  const Json& label = records.back();
  EXPECT_EQ(label["action"], "label:" + a);
  EXPECT_EQ(label["fallback"], "ctrl+alt+a");
  // The last accepted row wrote alt+ctrl+a, yet chosen reads ctrl+alt+a.
  EXPECT_EQ(label["chosen"], "ctrl+alt+a");
  host.result("setLabelHotkey", {{"id", a}, {"combo", nullptr}});
  // Clearing the combo removes the label's record, leaving the five built-in actions.
  EXPECT_EQ(host.result("hotkeys").size(), 5u);
  EXPECT_EQ(host.finish().status, 0);
}

}  // namespace
}  // namespace qm::host_test
