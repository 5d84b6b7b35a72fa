// Which window the compositor or window manager makes active, seen from outside GTK. A layer-shell
// surface keeps the keyboard on wlroots desktops while another window is focused, so GTK never reports
// the loss; the compositor's list of toplevels still shows another one becoming active. On X11 a
// window the manager has not made active yet has no focus to lose: the root's _NET_ACTIVE_WINDOW
// still shows another program's window becoming active.
#pragma once

#include <gtk/gtk.h>

#include <functional>

#include "app/app.h"

namespace qm::other_windows {

// Calls `on_activated` on the UI thread each time one of the compositor's toplevels becomes active;
// never when the display is not Wayland or the compositor does not list its toplevels. UI thread;
// an app's first call's watch is its only one.
void watch_activations(const app::App& app, GtkWindow* window, std::function<void()> on_activated);

// Calls `on_active` on the UI thread with the window's id each time the X11 window manager makes a
// window of another program active; never off X11. UI thread; an app's first call's watch is its only one.
void watch_x11_activations(const app::App& app, GtkWindow* window, std::function<void(unsigned long)> on_active);
// The X11 window the manager made active last, as that watch saw it: 0 for none, before the watch
// and off X11. UI thread.
unsigned long x11_active_window(const app::App& app);

}  // namespace qm::other_windows
