// The nine slots: their global keys, saving the clipboard into one and pasting one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/hotkeys.h"
#include "link/commands.h"

namespace qm::slots {

// The paste and save keys of one slot.
struct SlotCombos {
  int slot = 0;
  app::KeyCombo paste;
  app::KeyCombo save;
};
// The keys a mode asks for, slots 1 to 9 in order; empty when the mode turns them off. No mode
// means "ctrlAlt".
std::vector<SlotCombos> slot_combos(const std::optional<std::string>& mode);

// Which of a slot's keys are registered now: a message names only keys that work.
struct KeysHeld {
  bool paste = true;
  bool save = true;
};

// The message a save ends with, translated and filled in; none when the failure is only logged.
// `outcome` is the host's answer or the failure's text.
std::optional<std::string> save_message(const app::App& app, int slot, std::string_view mode, const Result<Json>& outcome,
                                        KeysHeld held = {});

// Registers the slot keys for a mode ("ctrlAlt", "ctrlShift", "off"; none = "ctrlAlt") and reports
// to the host what took, and whether the desktop has no way to register keys at all. Releases only
// the keys an earlier call grabbed. Worker thread.
void register_slot_keys(const app::App& app, std::optional<std::string> mode);
// The host pushed `slotKeysChanged`: registers again and rebuilds the tray's submenus. Worker thread.
void on_slot_keys_changed(const app::App& app, std::optional<std::string> mode);

// Key handlers (UI thread): a press starts the job, a release does nothing.
void slot_paste_key_pressed(const app::App& app, int slot, app::KeyState state);
void slot_save_key_pressed(const app::App& app, int slot, const std::string& mode, app::KeyState state);

// Saves the clipboard's text into a slot and says how it went in a message. Worker thread.
void save_slot_from_clipboard(const app::App& app, int slot, const std::string& mode);
// The host's `slotSave` answer, or "private_copy", "empty_clipboard" or the host's error. Worker thread.
Result<Json> send_clipboard_to_slot(const app::App& app, int slot);
// Puts the slot's text on the clipboard and pastes it into the application in front. Worker
// thread, in turn with the named actions.
void paste_slot(const app::App& app, int slot);

// Body of the command `save_slot` {slot}: the new slot view, or the failure's text.
Result<Json> save_slot_command(const commands::Context& ctx, const Json& args);

}  // namespace qm::slots
