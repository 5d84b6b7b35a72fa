// Asking an X11 window manager to make a window active, from timed jobs on the pool.
#pragma once

#include <string>

#include "app/app.h"

namespace qm::activate {

// Starts the activation of the window with this label and returns at once: up to 10 attempts of
// _NET_ACTIVE_WINDOW, each checked against the root's property. Ends quietly off X11, once the window
// is hidden, and once another window than the one active at the start became active. Any thread.
void spawn_activate_window(const app::App& app, std::string label);

}  // namespace qm::activate
