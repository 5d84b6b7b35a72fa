// Global shortcuts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace qm::hotkeys {

// Registers the global shortcuts the host lists, and reports what took. Worker thread.
void setup_hotkeys(const app::App& app);

}  // namespace qm::hotkeys
