// Asking an X11 window manager to make a window active, from a short-lived thread.
#pragma once

#include <string>

#include "app/app.h"

namespace qm::activate {

// Runs the activation of the window with this label on a new thread: up to 10 attempts of
// _NET_ACTIVE_WINDOW, each checked against the root's property. Ends quietly off X11.
void spawn_activate_window(const app::App& app, std::string label);

}  // namespace qm::activate
