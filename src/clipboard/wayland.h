// The Wayland data-control watch: on Wayland desktops other than GNOME, copies are seen through
// zwlr_data_control_manager_v1 and reported without a source.
#pragma once

#include "app/app.h"

namespace qm::wayland {

// Set-up's Wayland step: connects, looks for data-control and starts the watch where offered.
void start_wayland_watch(const app::App& app);

}  // namespace qm::wayland
