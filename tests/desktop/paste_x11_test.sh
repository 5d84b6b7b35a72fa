#!/usr/bin/env bash
# Clipboard writing, paste keystrokes, typing and the long-lived loops' stop on a real X display with
# a window manager: the display-bound cases of the shell's unit binary, each in a process of its own
# under a session bus. The keyword listener needs RECORD, which Xvfb only offers when asked.
source "$(dirname "$0")/lib.sh"
start_display 1280x800 +extension RECORD
unset WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP
# No accessibility bus: its daemons would outlive each session bus.
export QM_TEST_X11=1 HOME=$(new_home user) NO_AT_BRIDGE=1 GTK_A11Y=none

run_cases '*X11.*'
finish
