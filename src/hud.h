// Short message windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace qm::hud {

// Shows an already translated text near the bottom centre of the screen for a moment. Any thread.
void show_hud_message(const app::App& app, std::string text);

}  // namespace qm::hud
