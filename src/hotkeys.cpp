#include "hotkeys.h"

// Filled in with its own feature; until then these do nothing.
namespace qm::hotkeys {

void setup_hotkeys(const app::App&) {}

}  // namespace qm::hotkeys
