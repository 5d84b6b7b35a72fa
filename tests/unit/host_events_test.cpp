/*
 * Checks how reaction_for maps parsed host pushes to a PushReaction: each row pairs a raw push
 * line with its expected kind, on flag and mode. The loop compares the parsed result with each
 * row. The rows show that event names match case-sensitively, that on is set only by a JSON true,
 * and that mode is kept only when it is a string.
 */
#include <gtest/gtest.h>

#include "shell/host_events.h"

namespace qm::host {
namespace {

using Kind = PushReaction::Kind;

TEST(HostEvents, ReactionTable) {
  struct Row {
    const char* push;
    Kind kind;
    bool on;
    std::optional<std::string> mode;
  };
  const Row rows[] = {
      {R"({"event":"clipsChanged"})", Kind::none, false, {}},
      {R"({"event":"codeArmed"})", Kind::code_armed, false, {}},
      {R"({"event":"pauseChanged"})", Kind::rebuild_tray, false, {}},
      {R"({"event":"stackChanged"})", Kind::rebuild_tray, false, {}},
      {R"({"event":"slotsChanged"})", Kind::rebuild_tray, false, {}},
      {R"({"event":"glassChanged"})", Kind::glass, false, {}},
      {R"({"event":"glassChanged","on":true})", Kind::glass, true, {}},
      {R"({"event":"glassChanged","on":"true"})", Kind::glass, false, {}},
      {R"({"event":"glassChanged","on":1})", Kind::glass, false, {}},
      {R"({"event":"picturesAdded"})", Kind::wake_picture_text, false, {}},
      {R"({"event":"hotkeysChanged"})", Kind::hotkeys, false, {}},
      {R"({"event":"slotKeysChanged","mode":"ctrlShift"})", Kind::slot_keys, false, "ctrlShift"},
      {R"({"event":"slotKeysChanged","mode":3})", Kind::slot_keys, false, {}},
      {R"({"event":"keywordsChanged"})", Kind::keywords, false, {}},
      {R"({"event":"expansionChanged","on":true})", Kind::expansion, true, {}},
      {R"({"event":"screenShareChanged","on":null})", Kind::screen_share, false, {}},
      {R"({"event":"quickPaletteChanged","on":true})", Kind::quick_palette, true, {}},
      {R"({"event":"QuickPaletteChanged","on":true})", Kind::none, true, {}},
      {R"({"event":5})", Kind::none, false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.push);
    auto r = reaction_for(parse_json(row.push));
    EXPECT_EQ(r.kind, row.kind);
    // on is compared only for recognised kinds, so the true in the misspelled QuickPaletteChanged
    // row is never checked.
    if (r.kind != Kind::none) {
      EXPECT_EQ(r.on, row.on);
    }
    // mode is checked on every row, so a numeric mode, as in the slotKeysChanged row with 3, must
    // leave it empty.
    EXPECT_EQ(r.mode, row.mode);
  }
}

}  // namespace
}  // namespace qm::host
