// Global shortcuts through the desktop's GlobalShortcuts portal (Wayland desktops).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "keys/hotkeys.h"

namespace qm::portal {

// The portal's trigger form: "ctrl+alt+v" -> "CTRL+ALT+v"; none when a modifier is unknown.
std::optional<std::string> portal_trigger(std::string_view combo);
// Closes the previous session, then opens one and binds the records in it. True when the portal
// took them. Blocking with a bounded wait; worker threads only.
bool register_portal_shortcuts(const app::App& app, const std::vector<hotkeys::Setting>& records);
// Stops acting on activations and closes the live session, if any. Blocking; worker threads only.
void close_portal_session();
// What an activation of shortcut `id` runs, on the UI thread; a failure is logged, never let out into
// GLib's signal callback.
void run_activated(const app::App& app, const char* id) noexcept;

}  // namespace qm::portal
