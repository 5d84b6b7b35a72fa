// Watching the clipboard and reporting copies to the host.
#pragma once

#include "app/app.h"

namespace qm::capture {

// Starts the X11 clipboard watch thread (in every session; it drops its copies while the Wayland
// watch is active).
void start_x11_watch(const app::App& app);

}  // namespace qm::capture
