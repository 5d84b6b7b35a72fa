// Desktop detection (X11 or Wayland, GNOME or not, whether the GNOME extension is alive), the data
// folder the command channel shares with the extension, the compositor test and the external opener.
// Every test reads the environment at each call; nothing is cached.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/base.h"

namespace qm::desktop {

inline constexpr std::string_view kIdentifier = "com.quillmoorapp.desktop";
// The extension says hello every 30 s; one or two missed hellos must not switch the paste road.
inline constexpr uint64_t kConnectorFreshMs = 90'000;

// now_ms() of the extension's last hello; 0 means never. Written by the command channel.
extern std::atomic<uint64_t> last_gnome_hello_ms;

// XDG_CURRENT_DESKTOP has a ':'-separated entry equal to "GNOME", ignoring ASCII case.
bool desktop_is_gnome();
// XDG_SESSION_TYPE is "wayland", ignoring ASCII case.
bool is_wayland_session();
// WAYLAND_DISPLAY is set (any value) and the desktop is not GNOME.
bool is_wayland_without_gnome();
// A Wayland session with a hello less than kConnectorFreshMs before `now`.
bool connector_alive(uint64_t now);
bool connector_alive();

// Wall-clock milliseconds since the Unix epoch; 0 before the epoch.
uint64_t now_ms();

// $XDG_DATA_HOME (only when absolute) or $HOME/.local/share, joined with kIdentifier;
// nullopt when neither applies.
std::optional<std::string> app_data_dir_path();

// True when the parent folder of `path` is `folder`, both compared as lexically normal paths.
bool parent_is_folder(const std::string& path, const std::string& folder);

// Whether transparent windows are drawn. Unknown (Wayland, no X connection, an X error) counts as yes.
bool is_composited();

// Starts "xdg-open <target>" with the standard streams inherited and does not wait for it.
// Only a failure to start it is an error.
Result<void> xdg_open(const std::string& target);

// Only ASCII letters, digits and . _ % + - @ (the empty text passes).
bool is_mail_address_text(std::string_view text);

}  // namespace qm::desktop
