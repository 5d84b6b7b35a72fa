// Slot keys, saving and pasting.
//
// The slot keys share the global-shortcut facility with the host's shortcuts. Each side releases
// only what it grabbed itself, so a combination both want stays with whoever took it first and the
// other reports it taken. Registrations never interleave: one lock covers a whole run, report
// included, so the host's last report is the last run's.
#include "keys/slots.h"

#include <X11/keysym.h>

#include <algorithm>
#include <mutex>

#include "clipboard/clipboard.h"
#include "clipboard/paste.h"
#include "clipboard/typing.h"
#include "link/turns.h"
#include "link/host.h"
#include "link/l10n.h"
#include "link/hooks.h"
#include "windows/drawer.h"
#include "windows/hud.h"

namespace qm::slots {

namespace {

constexpr std::string_view kTag = "[slots] ";
constexpr std::string_view kEmptyClipboard = "empty_clipboard";
constexpr std::string_view kPrivateCopy = "private_copy";

struct Registered {
  std::mutex job;  // held for a whole registration
  std::vector<app::KeyCombo> grabbed;  // what the last run took; guarded by job
};

// The app's registration, made on first use and ended with the app.
Registered& registered(const app::App& app) { return *app.state_or_make<Registered>(); }

std::string paste_label(std::string_view mode) { return mode == "ctrlShift" ? "Ctrl Shift" : "Ctrl Alt"; }
constexpr std::string_view kSaveLabel = "Ctrl Alt Shift";

void log_slot_failure(int slot, const std::string& error) {
  log_line(kTag, "slot " + std::to_string(slot) + ": " + error);
}

}  // namespace

std::vector<SlotCombos> slot_combos(const std::optional<std::string>& mode) {
  const std::string m = mode.value_or("ctrlAlt");
  unsigned paste_mods = 0;
  if (m == "ctrlAlt") paste_mods = app::kModControl | app::kModAlt;
  else if (m == "ctrlShift") paste_mods = app::kModControl | app::kModShift;
  else return {};
  const unsigned save_mods = app::kModControl | app::kModAlt | app::kModShift;
  std::vector<SlotCombos> out;
  for (int n = 1; n <= 9; ++n) {
    // The main row's digits: XK_1..XK_9 are that row's keys, never the keypad's.
    const unsigned long key = XK_0 + static_cast<unsigned long>(n);
    out.push_back({n, {paste_mods, key}, {save_mods, key}});
  }
  return out;
}

std::optional<std::string> save_message(const app::App& app, int slot, std::string_view mode, const Result<Json>& outcome,
                                        KeysHeld held) {
  const std::string n = std::to_string(slot);
  const bool off = mode == "off";
  if (outcome) {
    if (off || !held.paste) return l10n::tr_args(app, "Saved to Slot %@", {n});
    return l10n::tr_args(app, "Saved to Slot %@ · paste anywhere with %@ %@", {n, paste_label(mode), n});
  }
  const std::string& error = outcome.error().text;
  if (error.find(kEmptyClipboard) != std::string::npos) {
    if (off || !held.save) return l10n::tr_args(app, "Copy some text first, then save it to Slot %@", {n});
    return l10n::tr_args(app, "Copy some text first, then %@ %@ to save it to Slot %@", {std::string(kSaveLabel), n, n});
  }
  if (error.find(kPrivateCopy) != std::string::npos) {
    return l10n::tr(app, "That copy is marked private, so it can't be saved to a slot");
  }
  return std::nullopt;
}

void register_slot_keys(const app::App& app, std::optional<std::string> mode) {
  Registered& reg = registered(app);
  std::lock_guard lock(reg.job);
  auto& facility = app::global_shortcuts(app);
  for (const auto& keys : reg.grabbed) (void)facility.unregister_combo(keys);
  reg.grabbed.clear();

  const std::string used = mode.value_or("ctrlAlt");
  Json taken = Json::array();
  // No display to grab on: no other app holds these keys, the desktop simply gives none.
  bool unavailable = false;
  auto no_display = [](const Result<void>& done) { return !done && done.error().text == app::kNoKeyDisplay; };
  for (const auto& combos : slot_combos(used)) {
    const int n = combos.slot;
    auto pasted = facility.register_combo(combos.paste, [app, n](app::KeyState s) { slot_paste_key_pressed(app, n, s); });
    if (pasted) reg.grabbed.push_back(combos.paste);
    else if (no_display(pasted)) unavailable = true;
    else taken.push_back(n);
    auto saved = facility.register_combo(combos.save,
                                         [app, n, used](app::KeyState s) { slot_save_key_pressed(app, n, used, s); });
    if (saved) reg.grabbed.push_back(combos.save);
    else if (no_display(saved)) unavailable = true;
    else log_line(kTag, "the save key for slot " + std::to_string(n) + ": " + saved.error().text);
  }
  if (unavailable) log_line(kTag, "no slot keys: " + std::string(app::kNoKeyDisplay));
  auto sent = host::host_call(
      app, "setSlotKeysActive",
      Json{{"mode", used}, {"altGrClash", false}, {"taken", taken}, {"unavailable", unavailable}});
  if (!sent) log_line(kTag, sent.error().text);
}

void on_slot_keys_changed(const app::App& app, std::optional<std::string> mode) {
  register_slot_keys(app, std::move(mode));
  hooks::call<&hooks::Hooks::menus_changed>(app);
}

void slot_paste_key_pressed(const app::App& app, int slot, app::KeyState state) {
  if (state != app::KeyState::pressed) return;
  // Puts a clip and sends keys: in turn with every other paste.
  actions::run_in_turn(app, [app, slot] { paste_slot(app, slot); });
}

void slot_save_key_pressed(const app::App& app, int slot, const std::string& mode, app::KeyState state) {
  if (state != app::KeyState::pressed) return;
  app.spawn([app, slot, mode] { save_slot_from_clipboard(app, slot, mode); });
}

Result<Json> send_clipboard_to_slot(const app::App& app, int slot) {
  auto held = clipboard::read_clipboard_text(app);
  // A password manager's copy never leaves the shell, whatever its text.
  if (held && held->secret) return fail(std::string(kPrivateCopy));
  if (!held || !held->text || held->text->empty()) return fail(std::string(kEmptyClipboard));
  return host::host_call(app, "slotSave", Json{{"slot", slot}, {"text", std::move(*held->text)}});
}

void save_slot_from_clipboard(const app::App& app, int slot, const std::string& mode) {
  auto outcome = send_clipboard_to_slot(app, slot);
  // Only keys this side grabbed count: a label may hold the same combination.
  KeysHeld held{false, false};
  for (const auto& combos : slot_combos(mode)) {
    if (combos.slot != slot) continue;
    std::lock_guard lock(registered(app).job);
    const auto& grabbed = registered(app).grabbed;
    held = {std::ranges::find(grabbed, combos.paste) != grabbed.end(),
            std::ranges::find(grabbed, combos.save) != grabbed.end()};
  }
  if (auto message = save_message(app, slot, mode, outcome, held)) return hud::show_hud_message(app, std::move(*message));
  log_slot_failure(slot, outcome.error().text);
}

void paste_slot(const app::App& app, int slot) {
  auto answer = host::host_call(app, "slotText", Json{{"slot", slot}});
  if (!answer) return log_slot_failure(slot, answer.error().text);
  if (!answer->is_string()) {
    hud::show_hud_message(app, l10n::tr_args(app, "Slot %@ is empty", {std::to_string(slot)}));
    return;
  }
  // Our own keys from here on: the keyword listener must not take them for typing.
  typing::OwnKeys own;
  app.run_on_main_wait([&app] {
    if (app.has_window(drawer::kLabel) && app.window_visible(drawer::kLabel)) app.hide_window(drawer::kLabel);
  });
  if (auto set = clipboard::set_clipboard_text(app, answer->get<std::string>()); !set) {
    return log_line(kTag, set.error().text);
  }
  paste::paste_after_hotkey();
}

Result<Json> save_slot_command(const commands::Context& ctx, const Json& args) {
  const uint64_t slot = args["slot"].get<uint64_t>();
  if (slot < 1 || slot > 9) return fail("command save_slot: the argument slot must be 1 to 9");
  return send_clipboard_to_slot(ctx.app, static_cast<int>(slot));
}

}  // namespace qm::slots
