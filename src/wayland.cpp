#include "wayland.h"

// Filled in with its own feature; until then these do nothing.
namespace qm::wayland {

void start_wayland_watch(const app::App&) {}

}  // namespace qm::wayland
