// The drawer window `picker`: showing, hiding, views and the window events of drawer and palette.
#pragma once

#include <string>

#include "app/app.h"

namespace qm::drawer {

inline constexpr const char* kLabel = "picker";

// Shows the drawer and tells the pages (`picker-opened`, view null). Any thread.
void show_drawer(const app::App& app);
// Shows the drawer on a view ("emoji", "snippets", "label:<id>", "search:<words>", ...). Any thread.
void show_drawer_view(const app::App& app, std::string view);
void toggle_drawer(const app::App& app);
// Offers the drawer a layer-shell surface when QUILLMOOR_LAYER_SHELL asks for it (UI thread).
void pin_drawer_layer_shell(const app::App& app);
// Keeps the drawer out of screen captures while on. Any thread.
void set_drawer_content_protected(const app::App& app, bool on);
// Stores the glass state and emits `glass` to the drawer (UI thread).
void glass_mode_notifier(const app::App& app, bool on);
// The window-event handler of the drawer and palette windows.
bool on_window_event(app::App app, const app::WindowEvent& event);

}  // namespace qm::drawer
