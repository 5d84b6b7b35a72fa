// Named actions and the start-up settings thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace qm::actions {

// Runs "open", "undo", "emoji", "snippets", "label:<id>" or "stackNext".
void run_named_action(const app::App& app, std::string_view name);
// Starts the thread that registers shortcuts and applies the start-up settings.
void start_startup_settings(const app::App& app);

}  // namespace qm::actions
