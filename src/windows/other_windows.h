// Which window the compositor makes active, seen from outside GTK. A layer-shell surface keeps the
// keyboard on wlroots desktops while another window is focused, so GTK never reports the loss; the
// compositor's list of toplevels still shows another one becoming active.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "app/app.h"

namespace qm::other_windows {

// Calls `on_activated` on the UI thread each time one of the compositor's toplevels becomes active;
// never when the display is not Wayland or the compositor does not list its toplevels. UI thread;
// an app's first call's watch is its only one.
void watch_activations(const app::App& app, GtkWindow* window, std::function<void()> on_activated);

}  // namespace qm::other_windows
