// The Wayland data-control watch.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace qm::wayland {

// Set-up's Wayland step: connects, looks for data-control and starts the watch where offered.
void start_wayland_watch(const app::App& app);

}  // namespace qm::wayland
