// The actions' strand: work that puts something on the clipboard or sends keys takes turns on it.
#pragma once

#include <functional>

#include "app/app.h"

namespace qm::actions {

// Runs `job` on the actions' strand, after every action, paste and typing posted before it: work
// that puts something on the clipboard or sends keys must not overlap another. Any thread; never waits.
void run_in_turn(const app::App& app, std::move_only_function<void()> job);

}  // namespace qm::actions
