// Launch at login: the shell's own XDG autostart entry. There is no host setting for it; the entry's
// presence is the state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/base.h"

namespace qm::autostart {

// $XDG_CONFIG_HOME (when absolute) or $HOME/.config, then autostart/quillmoor.desktop; none without
// either.
std::optional<std::string> autostart_entry_path();

// The Exec value that starts exactly `program`: quoted for the Exec grammar, then escaped as a
// desktop-entry string, with every '%' doubled.
std::string exec_value(std::string_view program);

// The whole entry, eight lines each ended by a line feed.
std::string entry_text(std::string_view program);

// True only when the entry is there and the session would start it: UTF-8, a [Desktop Entry] group
// with an Exec, not Hidden, not X-GNOME-Autostart-enabled=false. Any problem reads as off.
bool launch_at_login_enabled();

// Writes or removes the entry, then answers launch_at_login_enabled(); a failure is the OS text.
Result<bool> set_launch_at_login(bool on);

}  // namespace qm::autostart
