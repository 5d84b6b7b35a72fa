#include "clipboard/picture_text.h"

// Filled in with its own feature; until then these do nothing.
namespace qm::picture_text {

void start_picture_text_worker(const app::App&) {}
void wake_picture_text_worker() {}

}  // namespace qm::picture_text
