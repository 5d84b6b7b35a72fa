// Launch at login: the shell's own XDG autostart entry. There is no host setting for it; the entry's
// presence is the state.
#pragma once

#include <functional>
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

// How to start Quillmoor with a desktop that runs no autostart entries: the line for its own
// configuration file.
struct LoginLine {
  std::string desktop;  // its name, as its users write it
  std::string file;     // its configuration file, the home folder written "~"
  std::string line;
  friend bool operator==(const LoginLine&, const LoginLine&) = default;
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The line for a desktop that runs no autostart entries by itself (sway, i3, Hyprland, named by
// XDG_CURRENT_DESKTOP, else by their sockets' variables) while no session manager runs them for it
// (`autostart_target_active`: systemd's xdg-desktop-autostart.target is active). None for any other
// desktop: the entry is the standard way. `command` is how the line starts this program.
std::optional<LoginLine> login_line(const EnvLookup& lookup, bool autostart_target_active, std::string_view command);

// "quillmoor" when `path_variable` (a PATH) finds this very program under that name; else the program's
// path, quoted for the shell where it needs it.
std::string command_word(std::string_view program, const std::optional<std::string>& path_variable);

// login_line for this session: its environment, systemd's target asked over the session bus, this
// program. Worked out once (a blocking call, the first time, on the desktops of the table).
std::optional<LoginLine> session_login_line();

}  // namespace qm::autostart
