#!/usr/bin/env bash
# The extension's own code (extension/extension.js) against the real shell and host: node runs it
# with GNOME Shell's modules stood in for (tests/extension/gnome.js) and its sockets and files real,
# in the environment of GNOME on Wayland as the shell reads it (no compositor answers on the name, so
# GTK falls back to the X display).
source "$(dirname "$0")/lib.sh"
FIX=${QM_FIXTURES:?QM_FIXTURES names the stand-ins folder}
TESTS=$(cd "$(dirname "$0")/../extension" && pwd)
start_display
unset XDG_DATA_HOME APPIMAGE
export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=qm-no-compositor
export XDG_RUNTIME_DIR=$WORK/runtime NO_AT_BRIDGE=1
mkdir -m 700 "$XDG_RUNTIME_DIR"
export HOME=$(new_home user)
data=$(data_dir_of "$HOME")

# The shell on a session bus of its own, whose address the extension's calls use.
timeout -k 5 300 dbus-run-session -- bash -c 'echo "$DBUS_SESSION_BUS_ADDRESS" >"$1"; exec "$2"' _ "$WORK/bus" \
  "$BIN/quillmoor" >"$WORK/shell.log" 2>&1 &
PIDS+=($!)
wait_for 90 test -s "$data/cli.json" || { fail "the shell did not start"; finish; }

QM_DATA=$data QM_HOST=$BIN/quillmoor-host QM_FIXTURES=$FIX QM_BUS=$(cat "$WORK/bus") timeout -k 5 240 \
  node --test "$TESTS/connector.test.js" ||
  fail "the extension's tests failed"
if grep -E '^\[(host|app|gnome|cli)\] ' "$WORK/shell.log" >&2; then fail "the shell logged problems"; fi
finish
