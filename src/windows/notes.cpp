#include "windows/notes.h"

// Filled in with its own feature; until then these do nothing.
namespace qm::notes {

void open_notes_window(const app::App&) {}

}  // namespace qm::notes
