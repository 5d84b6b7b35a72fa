#!/usr/bin/env bash
# The Quick Palette under sway (headless, no X display) with the real shell and host: a layer-shell
# surface in the default corner, not a window (no title bar, not tiled), that never takes the
# keyboard. The window the user types in keeps the focus when the palette shows (at a start with it
# on, and when it is turned on) and when a row is clicked, which copies the row, and gets the Ctrl V
# pressed next. Nothing is saved as a place: no one can move the surface.
source "$(dirname "$0")/lib.sh"
FIX=${QM_FIXTURES:?QM_FIXTURES names the stand-ins folder}
unset DISPLAY XDG_DATA_HOME XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE

if [[ ! -e /usr/lib/x86_64-linux-gnu/libgtk-layer-shell.so.0 ]] || ! command -v wtype grim wl-paste >/dev/null; then
  echo "libgtk-layer-shell0, wtype, grim or wl-clipboard is missing (scripts/deps.sh installs them)" >&2
  exit 1
fi

# -d: sway logs each layer surface it is given with its layer, anchors, size and margins.
start_sway 'output HEADLESS-1 resolution 1920x1080
xwayland disable' -d
export GDK_BACKEND=wayland NO_AT_BRIDGE=1
wait_for 30 compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.sock" >/dev/null || fail "sway has no IPC socket"
SWAYSOCK=$(compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.sock")
export SWAYSOCK

# Headless sway has neither keyboard nor mouse: a virtual keyboard (wtype) and a virtual pointer.
wtype -s 600000 &
PIDS+=($!)
mkfifo "$WORK/pointer"
/usr/bin/python3 "$FIX/virtual_pointer.py" 1920 1080 "$WORK/pointer" "$WORK/pointer.log" &
PIDS+=($!)
wait_for 20 grep -qx ready "$WORK/pointer.log" 2>/dev/null || fail "the virtual pointer did not start"
# pointer COMMAND: one command to the virtual pointer, once the compositor has it.
pointer() {
  local before
  before=$(grep -c '^done$' "$WORK/pointer.log" || true)
  echo "$*" >"$WORK/pointer"
  wait_for 10 bash -c "(( \$(grep -c '^done\$' '$WORK/pointer.log') > $before ))" || fail "the pointer did not $*"
}

tree() { swaymsg -t get_tree; }
has_window() { tree | jq -e --arg name "$1" '[.. | objects | select(.name? == $name)] | length > 0' >/dev/null; }
focused_name() { tree | jq -r '.. | objects | select(.focused? == true) | .name'; }
palettes() { grep -c 'new layer surface: namespace quillmoor-palette' "$WORK/sway.log" || true; }
more_palettes() { (($(palettes) > $1)); }

# The program the user types in, with the focus.
/usr/bin/python3 "$FIX/key_recorder.py" "$WORK/keys.log" --entry &
PIDS+=($!)
wait_for 30 grep -qx ready "$WORK/keys.log" || fail "the key recorder never had the focus"
entry_text() { grep '^text ' "$WORK/keys.log" | tail -1 | cut -c6-; }
entry_is() { [[ $(entry_text) == "$1" ]]; }

use_host_relay
touch "$QM_RELAY_LOG"
user_home user quickPalette=true
pinned=$(host_call copied '{"text":"from the palette","source":"test"}' | jq -r .id)
host_call pin "{\"id\":\"$pinned\",\"on\":true}" >/dev/null || fail "could not pin a clip"

# A start with the palette on.
dbus-run-session -- "$WORK/bin/quillmoor" >"$WORK/shell.log" 2>&1 &
SHELL_PID=$!
PIDS+=($SHELL_PID)
wait_for 60 more_palettes 0 || { fail "the palette did not show as a layer surface"; finish; }
# The top layer (2), anchored to the top and left edges (1 + 4), 24 px from the right edge of the
# 1920 px output for its 300 px and 80 px from the top; no keyboard.
grep 'new layer surface: namespace quillmoor-palette' "$WORK/sway.log" | tail -1 >"$WORK/surface"
grep -q 'layer 2 anchor 5 .*margin 80,0,0,1596' "$WORK/surface" || fail "the surface asked for: $(cat "$WORK/surface")"
has_window "Quick Palette" && fail "the palette is a window with a title bar in the tree"
[[ $(focused_name) == "Key recorder" ]] || fail "the palette took the focus at start: $(focused_name) has it"

# Its page drawn: the corner where it lies stops changing, with the row in it.
corner() { grim -t ppm -g "1596,80 300x120" - 2>/dev/null | md5sum; }
empty=$(grim -t ppm -g "10,700 300x120" - | md5sum)
drawn() {
  local first
  first=$(corner)
  [[ $first != "$empty" ]] && sleep 0.3 && [[ $(corner) == "$first" ]]
}
wait_for 30 drawn || fail "the palette was never drawn"
grim "$WORK/palette.png" && cp "$WORK/palette.png" /tmp/qm-palette-sway.png

# A click on the row (header 20 px + 8, the section's name, then the row) copies it; the recorder
# keeps the focus and gets the Ctrl V.
pointer move 1746 167
pointer click
wait_for 10 bash -c '[[ $(wl-paste -n 2>/dev/null) == "from the palette" ]]' ||
  fail "the click did not copy the row: $(wl-paste -n 2>&1)"
[[ $(focused_name) == "Key recorder" ]] || fail "the click took the focus: $(focused_name) has it"
# The Ctrl V reaches the recorder. (A GTK 3 entry under sway's virtual keyboards reads the key but
# runs none of its shortcuts, so what it would paste is read above with wl-paste.)
presses() { grep -c "^press $1\$" "$WORK/keys.log" || true; }
more_presses() { (($(presses "$1") > $2)); }
wtype -M ctrl v -m ctrl
wait_for 10 more_presses v 0 || fail "Ctrl V went elsewhere: the recorder has $(tail -n 3 "$WORK/keys.log" | tr '\n' ' ')"
# Turned off and on again: a new surface, and the recorder keeps the keys.
shown=$(palettes)
inject setSetting '{"key":"quickPalette","value":false}' >/dev/null
gone() { (($(grep -c 'Layer surface destroyed (quillmoor-palette)' "$WORK/sway.log" || true) >= 1)); }
wait_for 20 gone || fail "turning it off did not remove the palette"
inject setSetting '{"key":"quickPalette","value":true}' >/dev/null
wait_for 30 more_palettes "$shown" || fail "turning it on did not show the palette again"
wait_for 30 drawn || fail "the palette was not drawn again"
[[ $(focused_name) == "Key recorder" ]] || fail "the palette took the focus when turned on: $(focused_name) has it"
wtype x
wait_for 10 entry_is x || fail "keys went elsewhere after the palette showed: the recorder has '$(entry_text)'"

if grep -q setPalettePosition "$QM_RELAY_LOG"; then fail "a place was saved: $(grep setPalettePosition "$QM_RELAY_LOG")"; fi
if grep -n 'CRITICAL' "$WORK/shell.log" >&2; then fail "the shell gave critical warnings"; fi
stop_shell
[[ $(host_call palettePosition '{}') == null ]] || fail "a place was saved: $(host_call palettePosition '{}')"
finish
