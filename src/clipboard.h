// Clipboard writing and the X11 clipboard watch.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"

namespace qm::clipboard {

// Puts the text on the clipboard (and keeps serving it). Any thread.
Result<void> set_clipboard_text(const app::App& app, std::string text);
// Starts the X11 clipboard watch thread.
void start_x11_watch(const app::App& app);

}  // namespace qm::clipboard
