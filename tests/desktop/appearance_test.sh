#!/usr/bin/env bash
# The desktop's appearance wishes through a stand-in Settings portal: each case on a bus of its own.
source "$(dirname "$0")/lib.sh"
start_display
unset WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP XDG_CONFIG_HOME
export QM_TEST_X11=1 HOME=$(new_home user) NO_AT_BRIDGE=1 GTK_A11Y=none

run_cases 'AppearancePortalX11.*'
finish
