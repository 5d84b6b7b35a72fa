#!/usr/bin/env bash
# The message window under sway (headless, no X display) with the real shell and host: an overlay
# strip of 640x76 anchored to the bottom edge 96 px up (its top 172 px above the edge), centred,
# without a title bar or a window in the tree, and never taking the keyboard: a focused text entry
# keeps the focus and the text typed while a message shows goes on into it. The shell starts
# without critical warnings. Long messages wrap and the strip grows upwards to hold them.
source "$(dirname "$0")/lib.sh"
FIX=${QM_FIXTURES:?QM_FIXTURES names the stand-ins folder}
unset DISPLAY XDG_DATA_HOME XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE

if [[ ! -e /usr/lib/x86_64-linux-gnu/libgtk-layer-shell.so.0 ]] || ! command -v wtype grim >/dev/null; then
  echo "libgtk-layer-shell0, wtype or grim is missing (scripts/deps.sh installs them)" >&2
  exit 1
fi

# -d: sway logs each layer surface it is given with its layer, anchors, size and margins.
start_sway 'output HEADLESS-1 resolution 1920x1080' -d
export GDK_BACKEND=wayland NO_AT_BRIDGE=1
wait_for 30 compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.sock" >/dev/null || fail "sway has no IPC socket"
SWAYSOCK=$(compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.sock")
export SWAYSOCK
# Headless sway has no keyboard, and a client gets no keyboard focus without one: this one stays.
wtype -s 600000 &
PIDS+=($!)

tree() { swaymsg -t get_tree; }
has_window() { tree | jq -e --arg name "$1" '[.. | objects | select(.name? == $name)] | length > 0' >/dev/null; }
focused_name() { tree | jq -r '.. | objects | select(.focused? == true) | .name'; }

# A start as most sway sessions have it, with no panel for the tray item: no critical warnings by the
# time the welcome has opened the drawer.
export HOME=$(new_home bare)
dbus-run-session -- "$BIN/quillmoor" >"$WORK/bare.log" 2>&1 &
bare=$!
PIDS+=($bare)
wait_for 60 has_window Quillmoor || fail "the welcome did not open the drawer"
if grep -n 'CRITICAL' "$WORK/bare.log" >&2; then fail "the shell gave critical warnings at start"; fi
pid=$(pgrep -P "$bare" -x quillmoor || true)
[[ -n $pid ]] && kill "$pid"
drawer_gone() { ! has_window Quillmoor; }
wait_for 20 drawer_gone || fail "the first shell did not end"

mkfifo "$WORK/clicks"
start_line=$(wc -l <"$WORK/sway.log")
export HOME=$(new_home user)
cat >"$WORK/session.sh" <<SESSION
/usr/bin/python3 "$FIX/tray_watcher.py" "$WORK/menu" "$WORK/clicks" &
exec "$BIN/quillmoor"
SESSION
timeout -k 5 300 dbus-run-session -- bash "$WORK/session.sh" >"$WORK/shell.log" 2>&1 &
PIDS+=($!)
wait_for 60 test -s "$WORK/menu" || { cat "$WORK/shell.log" >&2; fail "no tray item registered"; finish; }

# The welcome opens the drawer, which takes the focus; the entry is started after it and takes it.
wait_for 60 has_window Quillmoor || fail "the welcome did not open the drawer"
/usr/bin/python3 "$FIX/key_recorder.py" "$WORK/keys.log" --entry &
PIDS+=($!)
wait_for 30 has_window "Key recorder" || fail "the key recorder did not show"
swaymsg '[title="^Key recorder$"] focus' >/dev/null
entry_text() { grep '^text ' "$WORK/keys.log" | tail -1 | cut -c6-; }
entry_is() { [[ $(entry_text) == "$1" ]]; }
wait_for 30 grep -qx ready "$WORK/keys.log" || fail "the entry never had the focus"
wtype a
wait_for 10 entry_is a || fail "the entry never got the typed keys: $(entry_text)"

# Each showing maps a new layer surface, which sway logs; an ordinary window shows in the tree.
surfaces() { grep -c 'new layer surface: namespace quillmoor-message' "$WORK/sway.log" || true; }
new_surface() { (($(surfaces) > $1)); }
message_showing() { new_surface "$1" || has_window "Quillmoor message"; }
# The tray's Paste Stack order item says its message; its label names the order it switches from.
shows_message() {
  local item
  item=$(grep -o 'Order: [A-Za-z]* ([a-z ]*)' "$WORK/menu" | head -1)
  echo "Paste Stack/$item" >"$WORK/clicks"
  wait_for 6 message_showing "$1"
}
# The start-up notice that this desktop gives no global keys stays a few seconds to be read, in two
# lines. The surface of the next message starts at the size the last one ended with, so one short
# message comes and goes before the one whose surface is looked at.
since_start() { tail -n +"$((start_line + 1))" "$WORK/sway.log"; }
all_gone() {
  local made gone
  made=$(since_start | grep -c 'new layer surface: namespace quillmoor-message' || true)
  gone=$(since_start | grep -c 'Layer surface destroyed (quillmoor-message)' || true)
  ((made > 0 && made == gone))
}
notice_gone() { grep -q 'gives Quillmoor no global keys' "$WORK/shell.log" && all_gone; }
wait_for 30 notice_gone || fail "the start-up notice about keys did not come and go"
wait_for 40 shows_message "$(surfaces)" || fail "no message showed"
wait_for 20 all_gone || fail "the message did not go"
before=$(surfaces)
wait_for 40 shows_message "$before" || fail "no message showed"
new_surface "$before" || fail "the message is not a layer surface"
# Overlay layer (3), anchored to the bottom edge alone (2), 640x76, 96 px from the bottom.
grep 'new layer surface: namespace quillmoor-message' "$WORK/sway.log" | tail -1 >"$WORK/surface" || true
grep -q 'layer 3 anchor 2 size 640x76 margin 0,0,96,0' "$WORK/surface" || fail "the surface asked for: $(cat "$WORK/surface")"
has_window "Quillmoor message" && fail "the message is an ordinary window"
# The entry keeps the focus, and keys typed while the message shows reach it.
[[ $(focused_name) == "Key recorder" ]] || fail "the focus moved to $(focused_name)"
wtype b
wait_for 10 entry_is ab || fail "keys typed during a message went elsewhere: the entry has '$(entry_text)'"

# The strip as drawn over the entry made fullscreen: dark, centred on the screen, in the middle of
# the 76 px 172 px above the edge.
swaymsg '[title="^Key recorder$"] fullscreen enable' >/dev/null
strip_box() {
  grim "$WORK/shot.png" 2>/dev/null || return 1
  /usr/bin/python3 - "$WORK/shot.png" <<'PY'
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
shot = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
w, h, n, stride = shot.get_width(), shot.get_height(), shot.get_n_channels(), shot.get_rowstride()
px = shot.get_pixels()
xs, ys = [], []
for y in range(h - 300, h):
    for x in range(0, w, 2):
        i = y * stride + x * n
        if max(px[i], px[i + 1], px[i + 2]) < 30:  # the strip, not its shadow
            xs.append(x)
            ys.append(y)
if xs:
    print(f"{(min(xs) + max(xs)) // 2} {min(ys)} {max(ys)}")
PY
}
strip_in_place() {
  strip_box >"$WORK/strip" || return 1
  read -r centre top bottom <"$WORK/strip" || return 1
  ((centre >= 957 && centre <= 963 && top >= 920 && top <= 926 && bottom >= 966 && bottom <= 972))
}
{ wait_for 30 shows_message "$(surfaces)" && wait_for 10 strip_in_place; } || {
  # A loaded machine may have missed its few seconds: once more.
  wait_for 30 shows_message "$(surfaces)" && wait_for 10 strip_in_place
} || fail "the strip (centre, top, bottom) was last seen at '$(cat "$WORK/strip")', not 960 923 968"

if grep -n 'CRITICAL' "$WORK/shell.log" >&2; then fail "the shell gave critical warnings"; fi

# Long messages in the transparent overlay: they wrap and the strip grows upwards to hold them.
export QM_TEST_WAYLAND=1 GTK_A11Y=none
run_cases 'HudWebKit.LongMessages*'
finish
