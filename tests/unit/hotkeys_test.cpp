// The combination grammar, labels, the host's records and the facility path's report.
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include "keys/hotkeys.h"
#include "keys/portal_keys.h"

namespace qm::hotkeys {
namespace {

using app::kModAlt;
using app::kModControl;
using app::kModShift;
using app::kModSuper;

// One case of the grammar table; modifiers and keysym are compared only when valid is true, so
// refused rows leave them at zero.
struct GrammarRow {
  const char* name;
  const char* combo;
  bool valid;
  unsigned modifiers = 0;
  unsigned long keysym = 0;
};

// The accepted form, as the rows show it: lowercase modifier names and one key joined by single
// '+' with no spaces, modifiers in any order with a repeat counting once, and a key that is a
// lowercase letter, a main-row digit, space, or f1 to f24 with any number of leading zeros;
// "ctrl+f" is the letter f.
TEST(HotkeyGrammar, ParsesExactlyTheCombinationsOfTheGrammar) {
  const GrammarRow rows[] = {
      {"ctrl alt letter", "ctrl+alt+v", true, kModControl | kModAlt, XK_v},
      {"all four modifiers", "super+shift+alt+ctrl+space", true, kModSuper | kModShift | kModAlt | kModControl, XK_space},
      {"key alone", "v", true, 0, XK_v},
      {"digit of the main row", "alt+1", true, kModAlt, XK_1},
      {"repeated modifier", "alt+alt+x", true, kModAlt, XK_x},
      {"f24 is the last", "ctrl+f24", true, kModControl, XK_F24},
      {"leading zero", "ctrl+f07", true, kModControl, XK_F7},
      {"f alone is the letter", "ctrl+f", true, kModControl, XK_f},
      {"f1 alone", "f1", true, 0, XK_F1},
      {"f0", "ctrl+f0", false},
      {"f25", "ctrl+f25", false},
      {"f with a huge number", "f0000000000000000000000000001", true, 0, XK_F1},
      {"f with a sign", "f+1", false},
      {"capitals", "Ctrl+Alt+V", false},
      {"capital key", "ctrl+alt+V", false},
      {"spaces", "ctrl + v", false},
      {"no key", "ctrl+", false},
      {"empty modifier", "+v", false},
      {"unknown modifier", "ctrl+altgr+v", false},
      {"named key", "ctrl+alt+enter", false},
      {"two letters", "ctrl+ab", false},
      {"empty", "", false},
      {"off is no combination", "off", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto parsed = parse_accelerator(row.combo);
    // ASSERT rather than EXPECT, because dereferencing parsed below would be invalid if a row
    // meant to pass came back empty.
    ASSERT_EQ(parsed.has_value(), row.valid);
    if (!row.valid) continue;
    EXPECT_EQ(parsed->modifiers, row.modifiers);
    EXPECT_EQ(parsed->keysym, row.keysym);
  }
}

TEST(HotkeyGrammar, LabelsReadAsTheMenuShowsThem) {
  // Each token is capitalised, so f12 reads F12, while a digit stays as it is.
  EXPECT_EQ(combo_label("ctrl+alt+v"), "Ctrl+Alt+V");
  EXPECT_EQ(combo_label("ctrl+shift+f12"), "Ctrl+Shift+F12");
  EXPECT_EQ(combo_label("super+space"), "Super+Space");
  EXPECT_EQ(combo_label("alt+1"), "Alt+1");
}

TEST(HotkeyRecords, EffectiveComboFollowsChosenThenFallback) {
  // Records are built as action, fallback, chosen, title: a chosen combination wins over the
  // fallback, and a chosen "off" gives no combination whatever the fallback holds.
  EXPECT_EQ(effective_combo({"open", "ctrl+alt+v", std::nullopt, ""}), "ctrl+alt+v");
  EXPECT_EQ(effective_combo({"open", "ctrl+alt+v", "alt+o", ""}), "alt+o");
  EXPECT_EQ(effective_combo({"open", "bogus", "off", ""}), std::nullopt);
  // A fallback is only parsed, never read as "off".
  EXPECT_EQ(effective_combo({"open", "off", std::nullopt, ""}), "off");
}

TEST(HotkeyRecords, AMalformedElementRefusesTheWholeAnswer) {
  // Unknown keys such as "extra" are ignored, a missing title becomes "" and a null chosen counts
  // as no choice.
  auto ok = parse_settings(parse_json(
      R"([{"action":"open","fallback":"ctrl+alt+v","title":"Open Clipboard","extra":1},{"action":"undo","fallback":"ctrl+alt+z","chosen":null}])"));
  ASSERT_TRUE(ok.has_value());
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].title, "Open Clipboard");
  EXPECT_EQ((*ok)[1].title, "");
  EXPECT_FALSE((*ok)[1].chosen.has_value());

  // Each answer has one fault and is refused whole: an object instead of an array, a missing
  // action or fallback, a numeric chosen, a null title, or an element that is not an object.
  const char* refused[] = {
      R"({"action":"open"})",
      R"([{"action":"open"}])",
      R"([{"fallback":"v"}])",
      R"([{"action":"open","fallback":"v","chosen":3}])",
      R"([{"action":"open","fallback":"v","title":null}])",
      R"([{"action":"open","fallback":"v"}, 5])",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_settings(parse_json(text)).has_value());
  }
}

// facility_path passes each record with a usable combination to the register callback in order,
// keeps going after a refusal, and reports one entry per record holding either the combo used or
// why none is held.
TEST(HotkeyFacilityPath, ReportsEachRecordAndTriesThemAll) {
  const std::vector<Setting> records = {
      {"open", "ctrl+alt+v", std::nullopt, ""},
      {"undo", "ctrl+alt+z", std::nullopt, ""},          // the stand-in refuses it
      {"emoji", "not+valid", "off", ""},                 // off wins over an invalid fallback
      {"snippets", "off", std::nullopt, ""},             // a fallback "off" is just invalid
      {"stackNext", "ctrl+alt+x", "ctrl+alt+n", ""},
  };
  std::vector<std::string> tried;
  auto out = facility_path(records, [&](const Setting& r, const std::string& combo, app::KeyCombo) -> Result<void> {
    // Records whose combination is off or invalid never reach the callback, so only three of the
    // five are tried.
    tried.push_back(combo);
    if (r.action == "undo") return fail("taken");
    return {};
  });
  EXPECT_EQ(tried, (std::vector<std::string>{"ctrl+alt+v", "ctrl+alt+z", "ctrl+alt+n"}));
  const std::vector<ActiveHotkey> expected = {
      {"open", "ctrl+alt+v", std::nullopt},
      {"undo", std::nullopt, "taken"},
      {"emoji", std::nullopt, std::nullopt},
      {"snippets", std::nullopt, "invalid"},
      {"stackNext", "ctrl+alt+n", std::nullopt},
  };
  EXPECT_EQ(out.active, expected);
  // Bindings keep only the records that registered, each with its menu label.
  EXPECT_EQ(out.bindings, (std::vector<HotkeyBinding>{{"open", "Ctrl+Alt+V"}, {"stackNext", "Ctrl+Alt+N"}}));
  // In the JSON form an absent combo is written as null.
  EXPECT_EQ(active_json(out.active)[1], parse_json(R"({"action":"undo","combo":null,"problem":"taken"})"));
}

// Where the desktop has no display to grab keys on, nothing holds them: that is no "taken".
TEST(HotkeyFacilityPath, NamesWhyTheFacilityRefused) {
  // Maps the callback's error text to the reported problem: the X refusal row shows an error other
  // than the missing display also reads as taken.
  struct Row {
    const char* name;
    std::string error;
    const char* problem;
  } rows[] = {
      {"another client holds them", std::string(app::kKeysTaken), "taken"},
      {"the X server refused otherwise", "the X server refused the key grab (error 2)", "taken"},
      {"no X11 display to grab on", std::string(app::kNoKeyDisplay), "unavailable"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Every registration fails here, so bindings stay empty, while the emoji record, off both
    // ways, is never tried and carries no problem.
    auto out = facility_path({{"open", "ctrl+alt+v", std::nullopt, ""}, {"emoji", "off", "off", ""}},
                             [&](const Setting&, const std::string&, app::KeyCombo) -> Result<void> { return fail(row.error); });
    const std::vector<ActiveHotkey> expected = {{"open", std::nullopt, row.problem}, {"emoji", std::nullopt, std::nullopt}};
    EXPECT_EQ(out.active, expected);
    EXPECT_TRUE(out.bindings.empty());
  }
}

}  // namespace
}  // namespace qm::hotkeys

namespace qm::portal {
namespace {

// Unlike the accelerator grammar, portal_trigger accepts capitalised and other modifier names such
// as Control and Win; it writes modifiers in capitals with super as LOGO, a letter in lowercase
// and a function key as F12, and gives nullopt for an unknown modifier such as hyper.
TEST(PortalTrigger, ConvertsCombosToThePortalsSyntax) {
  struct Row {
    const char* combo;
    std::optional<std::string> trigger;
  } rows[] = {
      {"ctrl+alt+v", "CTRL+ALT+v"}, {"super+space", "LOGO+space"}, {"ctrl+shift+f12", "CTRL+SHIFT+F12"},
      {"alt+1", "ALT+1"},           {"Control+Win+F", "CTRL+LOGO+f"}, {"v", "v"},
      {"hyper+v", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.combo);
    EXPECT_EQ(portal_trigger(row.combo), row.trigger);
  }
}

}  // namespace
}  // namespace qm::portal
