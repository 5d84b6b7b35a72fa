#!/usr/bin/env bash
# Clipboard writing, paste keystrokes and typing on a real X display with a window manager: the
# display-bound cases of the shell's unit binary, each in a process of its own under a session bus.
source "$(dirname "$0")/lib.sh"
start_display
unset WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP
# No accessibility bus: its daemons would outlive each session bus.
export QM_TEST_X11=1 HOME=$(new_home user) NO_AT_BRIDGE=1 GTK_A11Y=none

run_cases '*X11.*'
finish
