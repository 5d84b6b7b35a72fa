// Copied pictures and the picture hand-off to the host (PNG in and out: base/png.h): the echo guard
// for our own pictures, item picture files.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "base/png.h"

namespace qm::pictures {

// Longer side of a picture the host asks to compress.
inline constexpr uint32_t kCompressLimit = 1600;
// A picture seen on the clipboard this soon after we put one there is our own.
inline constexpr uint64_t kOwnPictureEchoMs = 1500;

// now_ms() of the last picture we put on the clipboard; 0 at start.
extern std::atomic<uint64_t> last_own_picture_ms;

// True when a picture seen at `now` is the echo of our own picture put there at `last_own`.
bool is_own_picture_echo(uint64_t now, uint64_t last_own);

// Asks the host's picture plan, shrinks, writes incoming/<pid>-<n>.png (0600), hands it over and
// deletes it. `source` holds the optional members "source" and "origin". Blocking: a worker thread.
void capture_copied_picture(const app::App& app, RgbaPicture picture, Json source);

// Puts a picture on the clipboard as image/png and marks it as ours first.
Result<void> put_picture_on_clipboard(const app::App& app, RgbaPicture picture);

// Reads a picture handed over by the desktop-shell extension, deletes the file and queues the copy
// with the others. Run it in the order the extension's requests came.
void import_gnome_picture(const app::App& app, std::string path, std::string source);

// One http(s) address and nothing else, white space around it allowed.
bool is_bare_web_link(std::string_view text);

// A clip id that may name a file: 1 to 64 ASCII letters, digits or '-'.
bool is_item_id(std::string_view id);
// <data folder>/items; not created here.
std::optional<std::string> items_dir(const app::App& app);

}  // namespace qm::pictures
