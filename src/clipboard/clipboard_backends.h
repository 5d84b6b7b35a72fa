// The two writing roads behind clipboard.h: Wayland data-control where the compositor offers it,
// else the X11 CLIPBOARD selection through GTK on the UI thread. Not for use outside the area.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"

namespace qm::clipboard {

class ReadLog;

// What we put on the clipboard; it is served until someone else takes the selection.
struct Content {
  std::optional<std::string> text;  // served as the usual text targets
  bool secret = false;              // adds x-kde-passwordManagerHint "secret" beside the text
  std::optional<std::string> uri_list;
  std::optional<std::string> png;
  // The read log of the App that wrote it, and its number there.
  std::shared_ptr<ReadLog> log;
  uint64_t write = 0;
};

// What the clipboard holds now, as far as we read it.
struct Held {
  std::optional<std::string> text;  // none: no text offered
  bool secret = false;
  std::optional<std::string> uri_list;  // read only when the whole clipboard is asked for
  std::optional<std::string> png;
};
// How much of the clipboard a read takes: the text and its mark, or also a file list and a picture.
enum class Reach { text, whole };

inline constexpr const char* kSecretTarget = "x-kde-passwordManagerHint";

// "copy\n" and the URIs one per line, as file managers expect for x-special/gnome-copied-files.
std::string gnome_copied_files(const std::string& uri_list);

namespace x11 {
Result<void> set(const app::App& app, std::shared_ptr<const Content> content);
Result<Held> read(const app::App& app, Reach reach);
Result<void> clear(const app::App& app);
// Writes over what Xlib still holds of the requests it sent (replies that served a secret among them).
void forget_sent(const app::App& app);
}  // namespace x11

namespace wl {
// True when WAYLAND_DISPLAY names a compositor that offers data-control (asked once per App, then
// kept; the first call starts the App's writer, a thread of `app` that ends with it). Asked before
// each use of the road.
bool available(const app::App& app);
Result<void> set(const app::App& app, std::shared_ptr<const Content> content);
Result<Held> read(Reach reach);
Result<void> clear(const app::App& app);
}  // namespace wl

}  // namespace qm::clipboard
