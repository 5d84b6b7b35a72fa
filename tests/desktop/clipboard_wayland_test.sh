#!/usr/bin/env bash
# Clipboard writing and the virtual-keyboard paste under sway headless with wl-clipboard: the
# Wayland cases of the shell's unit binary, each in a process of its own. sway refuses root, so
# it runs as nobody with a runtime folder of its own; root clients may connect to its socket.
source "$(dirname "$0")/lib.sh"
start_sway 'xwayland disable'

unset DISPLAY XDG_CURRENT_DESKTOP
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
export GDK_BACKEND=wayland QM_TEST_WAYLAND=1 HOME=$(new_home user) NO_AT_BRIDGE=1 GTK_A11Y=none

run_cases '*Wayland.*'
finish
