#!/usr/bin/env bash
# Clipboard writing and the virtual-keyboard paste under sway headless with wl-clipboard: the
# Wayland cases of the shell's unit binary, each in a process of its own. sway refuses root, so
# it runs as nobody with a runtime folder of its own; root clients may connect to its socket.
source "$(dirname "$0")/lib.sh"
runtime=$WORK/runtime
mkdir -m 700 "$runtime"
chown 65534:65534 "$runtime"
chmod 755 "$WORK"
printf 'xwayland disable\n' >"$WORK/sway.conf"
chmod 644 "$WORK/sway.conf"
XDG_RUNTIME_DIR=$runtime setpriv --reuid=65534 --regid=65534 --clear-groups \
  env -u DISPLAY WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 XDG_RUNTIME_DIR="$runtime" \
  sway -c "$WORK/sway.conf" >"$WORK/sway.log" 2>&1 &
PIDS+=($!)
wait_for 20 test -S "$runtime/wayland-1" || { cat "$WORK/sway.log" >&2; echo "sway did not start" >&2; exit 1; }

unset DISPLAY XDG_CURRENT_DESKTOP
export XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=wayland-1 XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
export GDK_BACKEND=wayland QM_TEST_WAYLAND=1 HOME=$(new_home user) NO_AT_BRIDGE=1 GTK_A11Y=none

run_cases '*Wayland.*'
finish
