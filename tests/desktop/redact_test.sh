#!/usr/bin/env bash
# Redacted copies on a real X display: the covered picture read back from the clipboard with xclip.
source "$(dirname "$0")/lib.sh"
start_display
unset WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP
export QM_TEST_X11=1 HOME=$(new_home user) NO_AT_BRIDGE=1 GTK_A11Y=none

run_cases 'RedactX11.*'
finish
