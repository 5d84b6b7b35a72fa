/*
 * Turns each host push into the shell's own reaction, then relays the push to the pages.
 * reaction_for looks up the push's `event` text in kReactions to choose a Kind, and reads `on` and
 * `mode` alongside it. react_to_push switches on that Kind. Tray, picture-text, expansion and
 * screen-share reactions are called straight from the reader thread. The code-armed message runs
 * on a spawned thread. Hotkey, slot-key, keyword and palette work is posted to one strand per
 * kind. Every push, including one with no reaction, is then emitted unchanged as `host-event`.
 */
#include "shell/host_events.h"

#include <utility>

#include "app/strand.h"
#include "windows/drawer.h"
#include "keys/expansion.h"
#include "keys/hotkeys.h"
#include "windows/hud.h"
#include "link/l10n.h"
#include "windows/palette.h"
#include "tools/picture_text.h"
#include "keys/slots.h"
#include "shell/tray.h"

namespace qm::host {

namespace {

using Kind = PushReaction::Kind;

struct Row {
  std::string_view event;
  Kind kind;
};

// Each event name has one row; a name not listed here leaves the reaction at Kind::none.
constexpr Row kReactions[] = {
    {"codeArmed", Kind::code_armed},         {"pauseChanged", Kind::rebuild_tray},
    {"stackChanged", Kind::rebuild_tray},    {"slotsChanged", Kind::rebuild_tray},
    {"glassChanged", Kind::glass},           {"picturesAdded", Kind::wake_picture_text},
    {"hotkeysChanged", Kind::hotkeys},       {"slotKeysChanged", Kind::slot_keys},
    {"keywordsChanged", Kind::keywords},     {"expansionChanged", Kind::expansion},
    {"screenShareChanged", Kind::screen_share}, {"quickPaletteChanged", Kind::quick_palette},
};

// Strand tags: pushes of one kind take effect in the order the host sent them (the last switch
// wins); kinds do not wait for each other.
struct HotkeyPushes {
  static constexpr std::string_view name = "hotkey-pushes";
};
struct SlotKeyPushes {
  static constexpr std::string_view name = "slot-key-pushes";
};
struct KeywordPushes {
  static constexpr std::string_view name = "keyword-pushes";
};
struct PalettePushes {
  static constexpr std::string_view name = "palette-pushes";
};

// The reader must not wait: anything that may block runs on the pool, in order with its kind.
template <class Tag, class F>
void in_order(const app::App& app, F&& body) {
  // The lambda keeps its own copy of app, so the body can still run after react_to_push has
  // returned.
  app::strand_of<Tag>(app).post(app, [app, body = std::forward<F>(body)]() mutable { body(app); });
}

}  // namespace

PushReaction reaction_for(const Json& push) {
  PushReaction out;
  auto event = push.find("event");
  // A push without a text `event` returns the default reaction: none, `on` false and no mode, even
  // if those members are present.
  if (event == push.end() || !event->is_string()) return out;
  const auto& name = event->get_ref<const std::string&>();
  for (const auto& row : kReactions) {
    // The loop does not stop at a match, so if two rows had the same event, the later row would
    // win.
    if (row.event == name) out.kind = row.kind;
  }
  auto on = push.find("on");
  out.on = on != push.end() && on->is_boolean() && on->get<bool>();
  auto mode = push.find("mode");
  if (mode != push.end() && mode->is_string()) out.mode = mode->get<std::string>();
  return out;
}

void emit_glass_on_main(const app::App& app, bool on) {
  app.run_on_main([app, on] { drawer::glass_mode_notifier(app, on); });
}

void react_to_push(const app::App& app, const Json& push) {
  const PushReaction r = reaction_for(push);
  switch (r.kind) {
    case Kind::none:
      break;
    case Kind::code_armed:
      // Spawned, so the reader thread goes on while the message is shown.
      app.spawn([app] { hud::show_hud_message(app, l10n::tr(app, "Code captured. It burns after one paste")); });
      break;
    case Kind::rebuild_tray:
      tray::build_stack_and_slots_menus(app);
      break;
    case Kind::glass:
      emit_glass_on_main(app, r.on);
      break;
    case Kind::wake_picture_text:
      picture_text::wake_picture_text_worker(app);
      break;
    case Kind::hotkeys:
      // The shortcuts are set before the menus are rebuilt, on one strand, so a later hotkeys push
      // cannot run between the two steps.
      in_order<HotkeyPushes>(app, [](app::App a) {
        hotkeys::setup_hotkeys(a);
        tray::build_stack_and_slots_menus(a);
      });
      break;
    case Kind::slot_keys:
      // The mode is copied when the push arrives, so each queued change applies the mode its own
      // push sent.
      in_order<SlotKeyPushes>(app, [mode = r.mode](app::App a) { slots::on_slot_keys_changed(a, mode); });
      break;
    case Kind::keywords:
      in_order<KeywordPushes>(app, [](app::App a) { expansion::load_keywords(a); });
      break;
    case Kind::expansion:
      expansion::on_expansion_changed(app, r.on);
      break;
    case Kind::screen_share:
      drawer::set_drawer_content_protected(app, r.on);
      break;
    case Kind::quick_palette:
      in_order<PalettePushes>(app, [on = r.on](app::App a) { palette::show_quick_palette(a, on); });
      break;
  }
  // Runs after every case, so the pages see each push even when the shell ignores it.
  app.emit("host-event", push);
}

}  // namespace qm::host
