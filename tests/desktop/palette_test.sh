#!/usr/bin/env bash
# The Quick Palette with the real shell and host on X (openbox, no compositor): where it opens (the
# default corner at scale 1 and 2, a saved place, a refused one, one on a second monitor), that it never
# takes the focus and stays above, that a burst of moves is saved once and the place comes back after a
# restart, the tray's check item, and a click that copies while another program keeps the focus.
source "$(dirname "$0")/lib.sh"
FIX=${QM_FIXTURES:?QM_FIXTURES names the stand-ins folder}
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE GDK_SCALE

use_host_relay
touch "$QM_RELAY_LOG"
user_home user quickPalette=true

palette_ids() { xdotool search --onlyvisible --name '^Quick Palette$' 2>/dev/null || true; }
palette_id() { palette_ids | head -1; }
# where: the palette's top-left corner as "X,Y" once it shows.
where() {
  local id
  wait_for 60 bash -c '[[ -n $(xdotool search --onlyvisible --name "^Quick Palette$" 2>/dev/null) ]]' || { echo none; return; }
  id=$(palette_id)
  # Once it has stopped moving: the place it keeps, not one it passed through.
  local last= now
  for _ in $(seq 50); do
    eval "$(xdotool getwindowgeometry --shell "$id")"
    now="$X,$Y"
    [[ $now == "$last" ]] && break
    last=$now
    sleep 0.3
  done
  echo "$now"
}
# start [ENV...]: the shell (with the stand-in tray watcher) in a session of its own.
start() { session_shell "$@"; }
# stop: the shell ended, and its palette gone with it.
stop() {
  end_session_shell
  wait_for 20 bash -c '[[ -z $(xdotool search --name "^Quick Palette$" 2>/dev/null) ]]' || fail "the palette outlived its shell"
}
saved() { host_call palettePosition '{}' | jq -c .; }
position() { host_call setPalettePosition "{\"x\":$1,\"y\":$2}" >/dev/null || fail "could not save $1,$2"; }
forget() { /usr/bin/python3 -c 'import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.execute(sys.argv[2], sys.argv[3:]); c.commit()' \
  "$data/quillmoor.db" "INSERT OR REPLACE INTO state (key, value) VALUES ('palettePosition', ?)" "$1"; }

start_display 1920x1080
[[ -f $data/quillmoor.db ]] || fail "the data folder has no quillmoor.db: $(ls "$data")"

# --- where it opens --------------------------------------------------------------------------------
check_place() {  # NAME EXPECTED [ENV...]
  start "${@:3}"
  local got
  got=$(where)
  [[ $got == "$2" ]] || fail "$1: the palette opened at $got, not $2"
  stop
}
# Opening where nothing is saved saves nothing: the window manager's placing may report a passing
# position first, and the default corner kept as a chosen place came back at GDK_SCALE=2 as 1320,80 (the
# scale-1 corner, kept on screen by the window manager). The save would follow within 500 ms.
unsaved() {
  sleep 1.5
  [[ $(saved) == null ]] || fail "$1: opening saved a place nobody chose: $(saved)"
}
for scale in 1 2; do
  expected=1596,80
  ((scale == 2)) && expected=1272,160
  start GDK_SCALE=$scale
  got=$(where)
  [[ $got == "$expected" ]] || fail "nothing saved, GDK_SCALE=$scale: the palette opened at $got, not $expected"
  unsaved "GDK_SCALE=$scale"
  stop
done
position 1900 10
check_place "a saved corner too near the right edge" 1596,80
position 100 200
check_place "a saved corner inside" 100,200
forget '{"x":100}'
check_place "a saved place without y" 1596,80

# --- focus, stacking, a click that copies, moves -------------------------------------------------------
position 300 300
pinned=$(host_call copied '{"text":"from the palette","source":"test"}' | jq -r .id)
host_call pin "{\"id\":\"$pinned\",\"on\":true}" >/dev/null || fail "could not pin a clip"
start
[[ $(where) == 300,300 ]] || fail "the palette did not open at its saved place"
id=$(palette_id)
# Another program has the focus; a click on the palette's row copies, and that program keeps the
# focus and pastes the text.
/usr/bin/python3 "$FIX/key_recorder.py" "$WORK/keys.log" --entry &
PIDS+=($!)
wait_for 30 grep -qx ready "$WORK/keys.log" || fail "the key recorder never had the focus"
recorder=$(xdotool getwindowfocus)
# The palette fits itself to its one section: header, section name, one row.
wait_for 30 bash -c "eval \"\$(xdotool getwindowgeometry --shell $id)\"; ((HEIGHT != 120))" || fail "the palette never fitted its rows"
xdotool mousemove 450 387 click 1
wait_for 10 bash -c '[[ $(xclip -o -selection clipboard 2>/dev/null) == "from the palette" ]]' ||
  fail "the click did not copy the row: $(xclip -o -selection clipboard 2>&1)"
[[ $(xdotool getwindowfocus) == "$recorder" ]] || fail "the click took the focus from the other program"
xdotool key --clearmodifiers ctrl+v
wait_for 10 grep -qx "text from the palette" "$WORK/keys.log" || fail "Ctrl V did not paste the row: $(tail -3 "$WORK/keys.log")"
xprop -id "$id" WM_HINTS | grep -q "Client accepts input or input focus: False" ||
  fail "the palette takes the keyboard focus: $(xprop -id "$id" WM_HINTS)"
xprop -id "$id" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE || fail "not above: $(xprop -id "$id" _NET_WM_STATE)"
[[ $(palette_ids | wc -l) == 1 ]] || fail "more than one palette window"

# Pressing on the card's header (a drag region) moves the window with the pointer, and the place is saved.
xdotool mousemove 450 318 mousedown 1
sleep 0.3
xdotool mousemove 500 340
sleep 0.2
xdotool mousemove 550 360
sleep 0.3
xdotool mouseup 1
wait_for 10 grep -q setPalettePosition "$QM_RELAY_LOG" || fail "dragging the header saved no place"
dragged=$(where)
[[ $dragged != 300,300 ]] || fail "dragging the header did not move the palette"
# The drag's last burst may still wait for its save: the next burst starts once the place is saved.
saved_last() {
  grep setPalettePosition "$QM_RELAY_LOG" | tail -1 | sed -n 's/.*"params":{"x":\(-*[0-9]*\),"y":\(-*[0-9]*\)}.*/\1,\2/p'
}
export -f saved_last
export QM_RELAY_LOG
wait_for 10 bash -c "[[ \$(saved_last) == $dragged ]]" || fail "the drag's place $dragged was not the last saved: $(saved_last)"

# Five moves within 200 ms (one xdotool, so a loaded machine cannot spread them): one save, of the
# last place, about 500 ms after the first.
before=$(grep -c setPalettePosition "$QM_RELAY_LOG" || true)
first=$(date +%s%N)
xdotool windowmove "$id" 400 500 sleep 0.04 windowmove "$id" 420 500 sleep 0.04 windowmove "$id" 440 500 \
  sleep 0.04 windowmove "$id" 460 500 sleep 0.04 windowmove "$id" 480 500
wait_for 10 bash -c "(( \$(grep -c setPalettePosition '$QM_RELAY_LOG') > $before ))" || fail "the moves were not saved"
took=$((($(date +%s%N) - first) / 1000000))
((took >= 450)) || fail "saved after $took ms, before the burst could end"
sleep 1.5
saves=$(grep setPalettePosition "$QM_RELAY_LOG" | tail -n +$((before + 1)))
[[ $(wc -l <<<"$saves") == 1 ]] || fail "a burst of moves was saved more than once: $saves"
grep -q '"params":{"x":480,"y":500}' <<<"$saves" || fail "the save is not the last place: $saves"
stop
check_place "the place after a restart" 480,500

# --- the tray item and the setting -----------------------------------------------------------------
host_call setSetting '{"key":"quickPalette","value":false}' >/dev/null
start
wait_for 60 test -s "$WORK/menu" || fail "no tray item registered"
check_item() {  # true or false
  echo dump >"$WORK/clicks"
  grep -F '["Quick Palette", "check"' "$WORK/menu" | grep -q ", $1]$"
}
wait_for 10 check_item false || fail "the check item is on while the palette is off: $(cat "$WORK/menu")"
[[ -z $(palette_ids) ]] || fail "a palette shows while the setting is off"
echo "Quick Palette" >"$WORK/clicks"
wait_for 30 bash -c '[[ -n $(xdotool search --onlyvisible --name "^Quick Palette$" 2>/dev/null) ]]' || fail "the tray item did not open the palette"
wait_for 10 check_item true || fail "the check item did not follow: $(cat "$WORK/menu")"
# On twice: still one window.
inject setSetting '{"key":"quickPalette","value":true}' >/dev/null
sleep 1
[[ $(palette_ids | wc -l) == 1 ]] || fail "turning it on twice made $(palette_ids | wc -l) windows"
echo "Quick Palette" >"$WORK/clicks"
wait_for 30 bash -c '[[ -z $(xdotool search --onlyvisible --name "^Quick Palette$" 2>/dev/null) ]]' || fail "the tray item did not close the palette"
wait_for 10 check_item false || fail "the check item stayed on"
# Off with no window: nothing but the check item.
inject setSetting '{"key":"quickPalette","value":false}' >/dev/null
wait_for 10 check_item false || fail "the check item is on after turning off twice"
# A tray click whose setSetting fails puts the mark back, and no window shows.
echo "setSetting=fail" >"$QM_RELAY_HOLD"
echo "Quick Palette" >"$WORK/clicks"
wait_for 30 grep -q "\[palette\] refused by the test" "$WORK/shell.log" || fail "the failed setSetting was not logged"
: >"$QM_RELAY_HOLD"
wait_for 10 check_item false || fail "the check mark was not put back after a failed setSetting"
[[ -z $(palette_ids) ]] || fail "a palette shows after a failed setSetting"
stop

# The command on real windows, through the dispatcher.
export QM_TEST_X11=1 NO_AT_BRIDGE=1 GTK_A11Y=none
run_cases 'PaletteWindow.*'

finish
