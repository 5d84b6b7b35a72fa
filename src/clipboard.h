// The clipboard access layer (writing): Wayland data-control where offered, else the X11 CLIPBOARD
// selection. What it sets stays served after the drawer hides. Any thread.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"
#include "rgba.h"

namespace qm::clipboard {

Result<void> set_clipboard_text(const app::App& app, std::string text);
// The text marked x-kde-passwordManagerHint "secret", so clipboard histories leave it out.
Result<void> set_clipboard_secret_text(const app::App& app, std::string text);
// A file list (text/uri-list and the usual file targets).
Result<void> set_clipboard_files(const app::App& app, std::vector<std::string> paths);
// A picture served as image/png.
Result<void> set_clipboard_picture(const app::App& app, RgbaPicture picture);

}  // namespace qm::clipboard
