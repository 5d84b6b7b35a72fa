#!/usr/bin/env bash
# The Quick Palette under sway (headless, no X display): it shows, and moving it saves nothing, since a
# Wayland window neither knows nor sets its place.
source "$(dirname "$0")/lib.sh"
unset DISPLAY XDG_DATA_HOME XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE

start_sway 'output HEADLESS-1 resolution 1920x1080'
export GDK_BACKEND=wayland NO_AT_BRIDGE=1
wait_for 30 compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.sock" >/dev/null || fail "sway has no IPC socket"
SWAYSOCK=$(compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.sock")
export SWAYSOCK

use_host_relay
touch "$QM_RELAY_LOG"
user_home user quickPalette=true

has_palette() { swaymsg -t get_tree | jq -e '[.. | objects | select(.name? == "Quick Palette")] | length > 0' >/dev/null; }
dbus-run-session -- "$WORK/bin/quillmoor" >"$WORK/shell.log" 2>&1 &
SHELL_PID=$!
PIDS+=($SHELL_PID)
wait_for 60 has_palette || fail "the palette did not show"
swaymsg '[title="^Quick Palette$"] floating enable' >/dev/null
for x in 100 200 300 400 500; do swaymsg '[title="^Quick Palette$"] move position '"$x"' 300' >/dev/null; done
# Longer than a save's delay after the last move.
sleep 2
if grep -q setPalettePosition "$QM_RELAY_LOG"; then fail "moves under Wayland were saved: $(grep setPalettePosition "$QM_RELAY_LOG")"; fi
stop_shell
[[ $(host_call palettePosition '{}') == null ]] || fail "a place was saved: $(host_call palettePosition '{}')"
finish
