#!/usr/bin/env bash
# The regex tester's matcher in the shell's WebKitGTK on a real X display: a module worker started
# from the page scheme under the shell's content security policy answers a pattern.
source "$(dirname "$0")/lib.sh"
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE
start_display
export QM_TEST_X11=1 HOME=$(new_home user) NO_AT_BRIDGE=1 GTK_A11Y=none

run_cases 'RegexWorkerWebKit.*'
finish
