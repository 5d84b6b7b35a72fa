#include "hud.h"

// Filled in with its own feature; until then these do nothing.
namespace qm::hud {

void show_hud_message(const app::App&, std::string) {}

}  // namespace qm::hud
