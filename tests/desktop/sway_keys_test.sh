#!/usr/bin/env bash
# Keys under sway (headless, no X display, no shortcuts portal) with the real shell and host: the
# shortcuts and slot keys that nothing can register are reported unavailable (not taken: no other
# app holds them), the tray names no keys anywhere, the user is told once per start how to bind
# `quillmoor open`; and the layer-shell drawer hides when another window takes the focus, which then
# gets the typed keys.
source "$(dirname "$0")/lib.sh"
FIX=${QM_FIXTURES:?QM_FIXTURES names the stand-ins folder}
unset DISPLAY XDG_DATA_HOME XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE

start_sway 'output HEADLESS-1 resolution 1920x1080
xwayland disable
default_border none'
export GDK_BACKEND=wayland SWAYSOCK
SWAYSOCK=$(echo "$XDG_RUNTIME_DIR"/sway-ipc.*.sock)

# A keyboard for the seat (headless sway has none) and a window to take the focus from the drawer.
touch "$WORK/keys"
wtype -s 600000 &
PIDS+=($!)
/usr/bin/python3 "$FIX/key_recorder.py" "$WORK/keys" &
PIDS+=($!)
wait_for 30 grep -qx ready "$WORK/keys" || fail "the other window never got the focus"
# A strip of the screen 80 pixels high at height $1.
strip() { grim -t ppm -g "0,$1 1920x80" - | md5sum; }

use_host_relay
mkfifo "$WORK/clicks"
touch "$QM_RELAY_LOG"
export HOME=$(new_home user)
cat >"$WORK/session.sh" <<SESSION
/usr/bin/python3 "$FIX/tray_watcher.py" "$WORK/menu" "$WORK/clicks" &
exec env QUILLMOOR_LAYER_SHELL=1 "$WORK/bin/quillmoor"
SESSION
timeout -k 5 300 dbus-run-session -- bash "$WORK/session.sh" >"$WORK/shell.log" 2>&1 &
session=$!
PIDS+=($session)

reports() { grep -c '"method":"setHotkeysActive"' "$QM_RELAY_LOG" || true; }
has_reports() { (($(reports) >= $1)); }
# The last report as "action combo problem" lines.
last_report() {
  grep '"method":"setHotkeysActive"' "$QM_RELAY_LOG" | tail -1 | /usr/bin/python3 -c '
import json, sys
for a in json.loads(sys.stdin.read())["params"]["active"]:
    print(a["action"], a["combo"], a["problem"])'
}
NOTICE="This desktop gives Quillmoor no global keys. Bind “quillmoor open” to a key in its own settings."
told() { grep -cxF "[hotkeys] $NOTICE" "$WORK/shell.log" || true; }
# The tray as the watcher reads it now (written whole once its last entry is there).
menu_now() {
  rm -f "$WORK/menu"
  echo dump >"$WORK/clicks"
  wait_for 10 grep -q '^\["Quit Quillmoor"' "$WORK/menu" 2>/dev/null && cat "$WORK/menu"
}
tray_shows_no_keys() {
  local menu
  menu=$(menu_now)
  grep -qF '["Open Clipboard", "standard", [], []]' <<<"$menu" &&
    grep -qF '["Restore Previous Clipboard", "standard", [], []]' <<<"$menu" &&
    grep -F '["Clipboard Slots",' <<<"$menu" | grep -qF '"Save: click a slot"' &&
    grep -F '["Paste Stack",' <<<"$menu" | grep -qF '"Collect copies, then paste them one by one from the drawer"' &&
    ! grep -qF 'Ctrl Alt' <<<"$menu" && ! grep -qF 'its shortcut' <<<"$menu"
}
slot_report() { grep '"method":"setSlotKeysActive"' "$QM_RELAY_LOG" | tail -1 | jq -c '.params | {taken, unavailable}'; }
notices_in_tray() { menu_now | grep -cF "[\"$NOTICE\", \"standard\", [], []]" || true; }

wait_for 90 has_reports 1 || { cat "$WORK/shell.log" >&2; fail "no setHotkeysActive report"; finish; }
# Nothing took any key: no shortcut is reported with keys, and those that had keys as not active.
last_report | grep -v '^[^ ]* None ' && fail "a shortcut was reported active"
[[ $(last_report | grep -cE '^(open|undo) None unavailable$') == 2 ]] || fail "the report: $(last_report)"
wait_for 30 grep -q '"method":"setSlotKeysActive"' "$QM_RELAY_LOG" || fail "no setSlotKeysActive report"
[[ $(slot_report) == '{"taken":[],"unavailable":true}' ]] || fail "the slot keys' report: $(slot_report)"
wait_for 60 test -s "$WORK/menu" || fail "no tray item registered"
wait_for 30 tray_shows_no_keys || fail "the tray shows keys: $(cat "$WORK/menu")"
one_notice() { (($(notices_in_tray) == 1)); }
wait_for 20 one_notice || fail "the tray's notice: $(cat "$WORK/menu")"
[[ $(told) == 1 ]] || fail "the message was given $(told) times"

# A later registration (the host's shortcuts changed) neither repeats the message nor brings keys back.
echo '{"id":9000000000000000001,"method":"setHotkey","params":{"action":"stackNext","combo":"ctrl+alt+b"}}' >"$QM_RELAY_INJECT"
wait_for 30 has_reports 2 || fail "no report after the shortcuts changed"
[[ $(last_report | grep -c '^stackNext None unavailable$') == 1 ]] || fail "stackNext after the change: $(last_report)"
wait_for 10 tray_shows_no_keys || fail "the tray shows keys after the change: $(cat "$WORK/menu")"
wait_for 10 one_notice || fail "the tray's notice after the change: $(cat "$WORK/menu")"
[[ $(told) == 1 ]] || fail "the message came again: given $(told) times"

# The layer-shell drawer holds the keyboard while it shows; focusing another window hides it, and the
# keys typed next go to that window.
# The drawer covers the bottom 670 pixels: with it gone, the bottom strip shows the same empty stretch
# of the other window as a strip above the drawer's top.
drawer_shows() { [[ $(strip 1000) != "$(strip 200)" ]]; }
drawer_gone() { [[ $(strip 1000) == "$(strip 200)" ]]; }
drawer_shows || "$WORK/bin/quillmoor" open || fail "quillmoor open exited $?"
wait_for 30 drawer_shows || fail "the drawer did not show"
wtype abc
swaymsg -q '[title="Key recorder"] focus' || fail "sway could not focus the other window"
wait_for 30 drawer_gone || fail "the drawer stayed on screen after another window took the focus"
wtype xyz
wait_for 20 grep -qx "text xyz" "$WORK/keys" || fail "the other window got: $(grep '^text' "$WORK/keys" | tail -1)"
grep -q "^text abc" "$WORK/keys" && fail "the keys typed into the drawer went to the other window"
# Opened again, it takes the keyboard again and goes again.
"$WORK/bin/quillmoor" open || fail "quillmoor open exited $?"
wait_for 30 drawer_shows || fail "the drawer did not show a second time"
swaymsg -q '[title="Key recorder"] focus'
wait_for 30 drawer_gone || fail "the drawer stayed on screen the second time"

finish
