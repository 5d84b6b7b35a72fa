// The tray icon and its menus.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace qm::tray {

// Set-up steps that build the tray and register its managed states (UI thread).
void build_tray(const app::App& app);
// Rebuilds the Pause, Paste Stack and Slots submenus from the host. Worker thread.
void build_stack_and_slots_menus(const app::App& app);

}  // namespace qm::tray
