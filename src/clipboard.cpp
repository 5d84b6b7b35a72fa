#include "clipboard.h"

// Filled in with its own feature; until then these do nothing.
namespace qm::clipboard {

Result<void> set_clipboard_text(const app::App&, std::string) { return fail("The clipboard cannot be written yet"); }
void start_x11_watch(const app::App&) {}

}  // namespace qm::clipboard
