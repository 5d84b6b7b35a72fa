#!/usr/bin/env bash
# Dragging a picture out of a shell window into a GTK application on a real X display with openbox:
# the pointer held and moved by xdotool, the drop target a python window that logs the URIs it gets.
source "$(dirname "$0")/lib.sh"
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE
start_display
export QM_TEST_X11=1 HOME=$(new_home user) NO_AT_BRIDGE=1 GTK_A11Y=none
run_cases 'DragOnDisplay.*'
finish
