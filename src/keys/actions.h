// Named actions: what a shortcut, a portal key or a tray item asks for by name.
#pragma once

#include <string_view>

#include "app/app.h"

namespace qm::actions {

// Runs "open", "undo", "emoji", "snippets", "label:<id>" or "stackNext"; any other name does
// nothing. Any thread; never waits. Actions that block run on the actions' strand, one after another.
void run_named_action(const app::App& app, std::string_view name);

}  // namespace qm::actions
