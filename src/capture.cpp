#include "capture.h"

// Filled in with clipboard capture; until then nothing is watched.
namespace qm::capture {

void start_x11_watch(const app::App&) {}

}  // namespace qm::capture
