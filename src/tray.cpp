#include "tray.h"

// Filled in with its own feature; until then these do nothing.
namespace qm::tray {

void build_tray(const app::App&) {}
void build_stack_and_slots_menus(const app::App&) {}

}  // namespace qm::tray
