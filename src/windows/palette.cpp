#include "windows/palette.h"

// Filled in with its own feature; until then these do nothing.
namespace qm::palette {

void show_quick_palette(const app::App&, bool) {}

}  // namespace qm::palette
