#include "restore.h"

// Filled in with clipboard writing and paste keystrokes; until then they do nothing.
namespace qm::restore {

void restore_previous_clip(const app::App&) {}
void paste_stack_next(const app::App&) {}

}  // namespace qm::restore
