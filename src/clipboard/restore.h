// Restoring the previous clip and pasting the next Paste Stack item, without the drawer.
#pragma once

#include <cstdint>

#include "app/app.h"

namespace qm::restore {

// Worker bodies of the named actions "undo" and "stackNext"; they block on the host and, for
// a stack paste, until its keys are out.
void restore_previous_clip(const app::App& app);
void paste_stack_next(const app::App& app);

// The stackNext answer's `left`: a non-negative whole number, anything else 0.
uint64_t stack_left(const Json& answer);

}  // namespace qm::restore
