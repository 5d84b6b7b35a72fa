// The Paste Stack and the slots against the real host.
#include "host_process.h"

namespace qm::host_test {
namespace {

Json texts_of(const Json& stack) {
  Json texts = Json::array();
  for (const auto& item : stack["items"]) texts.push_back(item["text"]);
  return texts;
}

// Each row runs the whole sequence in its own data directory, so the order set by the first row
// cannot carry over into the second.
TEST(HostStack, PositionsFollowThePasteOrder) {
  struct Case {
    const char* order;
    Json listed;  // after copying one, two, three
    Json after_move;  // stackMove {0 -> 2}
    // The text that stackNext is expected to hand out first once the move is done.
    Json next;
  };
  // With lifo the stack lists the newest copy first and with fifo the oldest first; moving
  // position 0 to 2 sends that front item to the end, for example {three, two, one} becomes {two,
  // one, three}.
  const Case cases[] = {
      {"lifo", {"three", "two", "one"}, {"two", "one", "three"}, "two"},
      {"fifo", {"one", "two", "three"}, {"two", "three", "one"}, "two"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.order);
    TempDir dir;
    HostProcess host(HostProcess::data_dir_args(dir.path()));
    // The push names collected before the answer show that changing the order alone already sends
    // stackChanged.
    auto ordered = host.call("setSetting", {{"key", "pasteStackOrder"}, {"value", row.order}});
    EXPECT_EQ(push_names(ordered.before), std::vector<std::string>{"stackChanged"});
    auto collect = host.call("stackCollect", {{"on", true}});
    // Turning collecting on answers with the full stack state: the order in use and no items yet.
    EXPECT_EQ(collect.message["result"], Json({{"collecting", true}, {"order", row.order}, {"items", Json::array()}}));
    EXPECT_EQ(push_names(collect.before), std::vector<std::string>{"stackChanged"});
    // These copies land on the stack because collecting is on.
    for (const char* text : {"one", "two", "three"}) host.result("copied", {{"text", text}});
    EXPECT_EQ(texts_of(host.result("stack")), row.listed);
    EXPECT_EQ(texts_of(host.result("stackMove", {{"from", 0}, {"to", 2}})), row.after_move);
    // Position 3 is past the end of a three-item stack, which holds positions 0 to 2; the answer
    // is null, not an error.
    EXPECT_EQ(host.result("stackMove", {{"from", 0}, {"to", 3}}), nullptr);
    // stackNext hands out position 0 and reports what is left: three items minus one gives 2.
    EXPECT_EQ(host.result("stackNext"), Json({{"text", row.next}, {"left", 2}}));
    // Once the front item is gone, the rest is after_move[1..2], so position 1 is after_move[2];
    // for lifo that is {one, three}, and position 1 holds "three".
    EXPECT_EQ(host.result("stackTake", {{"position", 1}}), Json({{"text", row.after_move[2]}}));
    // Only one item is left, so removing position 0 empties the stack.
    auto removed = host.call("stackRemove", {{"position", 0}});
    EXPECT_EQ(push_names(removed.before), std::vector<std::string>{"stackChanged"});
    // On an empty stack, next and take answer null, while remove at 0 and take at -1 answer with
    // errors.
    EXPECT_EQ(host.result("stackNext"), nullptr);
    EXPECT_EQ(host.result("stackTake", {{"position", 0}}), nullptr);
    EXPECT_FALSE(host.error("stackRemove", {{"position", 0}}).empty());
    EXPECT_FALSE(host.error("stackTake", {{"position", -1}}).empty());
    // This copy still reaches the stack, so stackClear has something to clear.
    host.result("copied", {{"text", "four"}});
    EXPECT_EQ(host.result("stackClear")["items"], Json::array());
    // With collecting off, "five" stays off the stack and the order setting is kept.
    host.result("stackCollect", {{"on", false}});
    host.result("copied", {{"text", "five"}});
    EXPECT_EQ(host.result("stack"), Json({{"collecting", false}, {"order", row.order}, {"items", Json::array()}}));
    EXPECT_EQ(host.finish().status, 0);
  }
}

TEST(HostSlots, SlotsKeepTextsAndReportTheirKeys) {
  TempDir dir;
  HostProcess host(HostProcess::data_dir_args(dir.path()));
  // Defaults: ctrlAlt keys, nothing chosen and nothing taken, with nine slots numbered from 1, so
  // index 8 holds slot 9.
  Json view = host.result("slots");
  EXPECT_EQ(view["keys"], "ctrlAlt");
  EXPECT_EQ(view["chosen"], nullptr);
  EXPECT_EQ(view["taken"], Json::array());
  ASSERT_EQ(view["slots"].size(), 9u);
  EXPECT_EQ(view["slots"][8], Json({{"slot", 9}, {"preview", nullptr}, {"masked", false}, {"chars", 0}}));

  auto saved = host.call("slotSave", {{"slot", 3}, {"text", "Grüße"}});
  EXPECT_EQ(push_names(saved.before), std::vector<std::string>{"slotsChanged"});
  // Slot 3 sits at index 2; chars counts characters, so "Grüße" gives 5 even though ü and ß take
  // two bytes each in UTF-8.
  EXPECT_EQ(saved.message["result"]["slots"][2], Json({{"slot", 3}, {"preview", "Grüße"}, {"masked", false}, {"chars", 5}}));
  Json secret = host.result("slotSave", {{"slot", 4}, {"text", "Tr0ub4dor&3xK"}})["slots"][3];
  EXPECT_EQ(secret["masked"], true);
  EXPECT_NE(secret["preview"], "Tr0ub4dor&3xK");
  // slotText returns the stored text, and an empty slot gives null.
  EXPECT_EQ(host.result("slotText", {{"slot", 3}}), "Grüße");
  EXPECT_EQ(host.result("slotText", {{"slot", 5}}), nullptr);
  // Pasting a slot puts its text on the clipboard; that write is not a copy.
  EXPECT_FALSE(host.result("copied", {{"text", "Grüße"}}).contains("id"));

  // Slots outside 1..9, a slot number sent as a string and empty text must each be refused.
  const std::pair<const char*, Json> refused[] = {
      {"slot 0", {{"slot", 0}, {"text", "x"}}},
      {"slot 10", {{"slot", 10}, {"text", "x"}}},
      {"slot as text", {{"slot", "1"}, {"text", "x"}}},
      {"empty text", {{"slot", 1}, {"text", ""}}},
  };
  for (const auto& [name, params] : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(host.error("slotSave", params).empty());
  }
  // The text length limit is 100000: one more is refused with "too_long", while exactly 100000 is
  // stored in slot 1 (index 0).
  EXPECT_EQ(host.error("slotSave", {{"slot", 1}, {"text", std::string(100001, 'x')}}), "too_long");
  EXPECT_EQ(host.result("slotSave", {{"slot", 1}, {"text", std::string(100000, 'x')}})["slots"][0]["chars"], 100000);

  EXPECT_EQ(host.result("slotClear", {{"slot", 3}})["slots"][2]["preview"], nullptr);
  host.result("setSetting", {{"key", "slotKeys"}, {"value", "ctrlShift"}});
  // taken is sent as {7, 2}, but the view lists it sorted as {2, 7}.
  auto report = host.call("setSlotKeysActive", {{"mode", "ctrlShift"}, {"altGrClash", false}, {"taken", {7, 2}}});
  EXPECT_EQ(push_names(report.before), std::vector<std::string>{"slotsChanged"});
  view = host.result("slots");
  EXPECT_EQ(view["keys"], "ctrlShift");
  EXPECT_EQ(view["chosen"], "ctrlShift");
  EXPECT_EQ(view["taken"], Json({2, 7}));
  EXPECT_EQ(view["unavailable"], false);
  // altGrClash may be left out; unavailable true is reported as sent, and the taken list is
  // replaced, not merged.
  host.call("setSlotKeysActive", {{"mode", "ctrlAlt"}, {"taken", Json::array()}, {"unavailable", true}});
  view = host.result("slots");
  EXPECT_EQ(view["unavailable"], true);
  EXPECT_EQ(view["taken"], Json::array());
  // Refusals: an unknown mode, a taken key 12 that names no slot of the nine, and unavailable sent
  // as a string.
  EXPECT_FALSE(host.error("setSlotKeysActive", {{"mode", "hyper"}}).empty());
  EXPECT_FALSE(host.error("setSlotKeysActive", {{"mode", "off"}, {"taken", {12}}}).empty());
  EXPECT_FALSE(host.error("setSlotKeysActive", {{"mode", "off"}, {"unavailable", "yes"}}).empty());
  EXPECT_EQ(host.finish().status, 0);
}

}  // namespace
}  // namespace qm::host_test
