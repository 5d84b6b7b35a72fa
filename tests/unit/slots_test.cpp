#include "keys/slots.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace qm::slots {
namespace {

TEST(SlotSave, MessageByOutcomeAndMode) {
  struct Row {
    const char* name;
    int slot;
    const char* mode;
    Result<Json> outcome;
    std::optional<std::string> expected;
    KeysHeld held = {};
  };
  const Json view = Json{{"keys", "ctrlAlt"}};
  const Row rows[] = {
      {"saved, keys off", 2, "off", view, "Saved to Slot 2"},
      {"saved, ctrl shift", 2, "ctrlShift", view, "Saved to Slot 2 · paste anywhere with Ctrl Shift 2"},
      {"saved, ctrl alt", 7, "ctrlAlt", view, "Saved to Slot 7 · paste anywhere with Ctrl Alt 7"},
      {"saved, unknown mode pastes with ctrl alt", 1, "weird", view, "Saved to Slot 1 · paste anywhere with Ctrl Alt 1"},
      {"empty, keys off", 4, "off", fail("empty_clipboard"), "Copy some text first, then save it to Slot 4"},
      {"empty, ctrl shift", 3, "ctrlShift", fail("empty_clipboard"),
       "Copy some text first, then Ctrl Alt Shift 3 to save it to Slot 3"},
      {"empty, wrapped by the host", 5, "ctrlAlt", fail("slotSave: empty_clipboard!"),
       "Copy some text first, then Ctrl Alt Shift 5 to save it to Slot 5"},
      {"private, any mode", 6, "off", fail("private_copy"), "That copy is marked private, so it can't be saved to a slot"},
      {"other error: logged only", 8, "ctrlAlt", fail("too_long"), std::nullopt},
      {"host gone: logged only", 9, "off", fail("The host did not answer slotSave"), std::nullopt},
      // A key that is not registered (the desktop gives none, another app holds it) is not named.
      {"saved, no paste key", 2, "ctrlAlt", view, "Saved to Slot 2", {.paste = false, .save = true}},
      {"saved, only the save key missing", 2, "ctrlShift", view, "Saved to Slot 2 · paste anywhere with Ctrl Shift 2",
       {.paste = true, .save = false}},
      {"empty, no save key", 3, "ctrlAlt", fail("empty_clipboard"), "Copy some text first, then save it to Slot 3",
       {.paste = true, .save = false}},
      {"empty, no keys at all", 1, "ctrlShift", fail("empty_clipboard"), "Copy some text first, then save it to Slot 1",
       {.paste = false, .save = false}},
  };
  const auto app = app::App::detached({});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(save_message(app, row.slot, row.mode, row.outcome, row.held), row.expected);
  }
}

TEST(SlotKeys, CombosByMode) {
  const unsigned ctrl_alt = app::kModControl | app::kModAlt;
  const unsigned ctrl_shift = app::kModControl | app::kModShift;
  const unsigned save = ctrl_alt | app::kModShift;
  struct Row {
    const char* name;
    std::optional<std::string> mode;
    unsigned paste_mods;  // 0: no keys at all
  };
  const Row rows[] = {
      {"no mode", std::nullopt, ctrl_alt},
      {"ctrl alt", "ctrlAlt", ctrl_alt},
      {"ctrl shift", "ctrlShift", ctrl_shift},
      {"off", "off", 0},
      {"unknown text", "ctrlalt", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto combos = slot_combos(row.mode);
    if (row.paste_mods == 0) {
      EXPECT_TRUE(combos.empty());
      continue;
    }
    ASSERT_EQ(combos.size(), 9u);
    for (int n = 1; n <= 9; ++n) {
      const auto& c = combos[static_cast<size_t>(n - 1)];
      EXPECT_EQ(c.slot, n);
      // The main row's digit, never the keypad's.
      EXPECT_EQ(c.paste, (app::KeyCombo{row.paste_mods, static_cast<unsigned long>(XK_0 + n)}));
      EXPECT_EQ(c.save, (app::KeyCombo{save, static_cast<unsigned long>(XK_0 + n)}));
    }
  }
}

}  // namespace
}  // namespace qm::slots
