#!/usr/bin/env bash
# Picking from the drawer on X11 with the real shell and host: Return, Ctrl+1–9 and a double-click
# paste the chosen clip into the window the user came from, Ctrl+Return only copies it; in rows and
# in cards. The paste's own clipboard write must not come back as a new copy.
source "$(dirname "$0")/lib.sh"
FIX=${QM_FIXTURES:?QM_FIXTURES names the stand-ins folder}
start_display # 1280 px wide: the cards lay out in at least three columns
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE
export NO_AT_BRIDGE=1 GTK_A11Y=none

use_host_relay
touch "$QM_RELAY_LOG" "$QM_RELAY_LOG.replies"
user_home user
SHELL_PID=

requests() { grep -c "\"method\":\"$1\"" "$QM_RELAY_LOG" || true; }
more_requests() { (($(requests "$1") > $2)); }


start_shell() {
  dbus-run-session -- "$WORK/bin/quillmoor" >>"$WORK/shell.log" 2>&1 &
  SHELL_PID=$!
  PIDS+=($SHELL_PID)
  wait_for 90 grep -q '"method":"setHotkeysActive"' "$QM_RELAY_LOG" || { fail "the shell did not start"; finish; }
  wait_for 60 grep -q '"method":"labels"' "$QM_RELAY_LOG" || { fail "the drawer page never started"; finish; }
}

# The history, newest first, as "text×copies" words.
clip_history() { host_call page '{"query":"","limit":500}' | jq -r '[.[] | "\(.preview)×\(.copyCount)"] | join(" ")'; }

# copy TEXT: copies with xclip and waits until the host has it and the hidden page loaded it again.
copy() {
  local pages
  pages=$(requests page)
  printf %s "$1" | xclip -selection clipboard
  wait_for 20 has_clip "$1" ".preview == \"$1\"" || fail "the copy of $1 was not stored"
  wait_for 20 more_requests page "$pages" || fail "the page did not load again after the copy of $1"
}

# settled WHAT: after a pick, the history is still third, second, first, each copied once. A marker
# copied after the pick reaches the host after the pick's own write came back (reports keep their
# order), so the pick's write had its chance to count as a copy; then the marker goes again.
settled() {
  copy "marker"
  local now
  now=$(clip_history)
  [[ $now == "marker×1 third×1 second×1 first×1" ]] || fail "$1: the pick's own write was taken as a copy: $now"
  local id pages
  id=$(host_call page '{"query":"marker","limit":5}' | jq -r '.[] | select(.preview == "marker") | .id')
  pages=$(requests page)
  inject delete "{\"ids\":[\"$id\"]}" >/dev/null
  wait_for 20 more_requests page "$pages" || fail "the page did not load again after the marker went"
}

# open_from MODE: a fresh recorder (--entry or a text view) with the focus, then Ctrl+Alt+V; waits
# until the drawer has the focus. Sets RECORDER (its window) and KEYS (its log).
RECORDER_PID=
open_from() {
  KEYS=$WORK/keys-$RANDOM
  touch "$KEYS"
  [[ -n $RECORDER_PID ]] && kill "$RECORDER_PID" 2>/dev/null
  GDK_BACKEND=x11 /usr/bin/python3 "$FIX/key_recorder.py" "$KEYS" ${1:+"$1"} &
  RECORDER_PID=$!
  PIDS+=($RECORDER_PID)
  wait_for 30 grep -qx ready "$KEYS" || { fail "the recorder never got the focus"; return 1; }
  wait_for 10 bash -c "xdotool search --pid $RECORDER_PID --onlyvisible --name '^Key recorder$' >/dev/null" || true
  RECORDER=$(xdotool search --pid "$RECORDER_PID" --onlyvisible --name '^Key recorder$' | head -1)
  wait_for 10 active_is "$RECORDER" || { fail "the recorder is not the active window"; return 1; }
  xdotool key --clearmodifiers ctrl+alt+v
  wait_for 20 bash -c '[[ -n $(drawer_id) ]]' || { fail "Ctrl+Alt+V did not open the drawer"; return 1; }
  DRAWER=$(drawer_id)
  wait_for 10 active_is "$DRAWER" || { fail "the drawer did not get the focus"; return 1; }
}

active_is() { [[ $(xdotool getactivewindow 2>/dev/null) == "$1" ]]; }
recorded() { grep '^text ' "$KEYS" | tail -1; }
hidden() { [[ -z $(drawer_id) ]]; }

# expect_paste WHAT TEXT: the drawer hid, the recorder holds TEXT and has the focus again.
expect_paste() {
  wait_for 20 hidden || fail "$1: the drawer did not hide"
  wait_for 20 bash -c "[[ \$(grep '^text ' '$KEYS' | tail -1) == 'text $2' ]]" ||
    fail "$1: the recorder holds '$(recorded)', not '$2'; it saw: $(grep -vx -e ready -e shown "$KEYS" | paste -sd '|')"
  wait_for 10 active_is "$RECORDER" || fail "$1: the focus did not go back to the recorder"
  settled "$1"
}

# --- rows --------------------------------------------------------------------------------------
host_call setSetting '{"key":"layoutMode","value":"rows"}' >/dev/null
start_shell
for text in first second third; do copy "$text"; done
[[ $(clip_history) == "third×1 second×1 first×1" ]] || fail "the copies were stored as: $(clip_history)"

open_from --entry && {
  xdotool key Down Return
  expect_paste "rows, Down, Return" second
}

# Ctrl+Return copies only: the drawer stays, the clipboard has the clip, the recorder gets nothing.
open_from "" && {
  xdotool key Down ctrl+Return
  wait_for 20 bash -c '[[ $(xclip -selection clipboard -o 2>/dev/null) == second ]]' ||
    fail "Ctrl+Return left '$(xclip -selection clipboard -o 2>/dev/null)' on the clipboard"
  [[ $(drawer_id) == "$DRAWER" ]] || fail "Ctrl+Return hid the drawer"
  # Esc hides the drawer; a key typed then is the first thing the recorder may hold.
  xdotool key Escape
  wait_for 20 hidden || fail "Esc did not hide the drawer after Ctrl+Return"
  wait_for 10 active_is "$RECORDER" || fail "the focus did not go back to the recorder after Esc"
  xdotool type z
  wait_for 20 grep -qx 'text z' "$KEYS" || fail "the recorder did not get the typed key"
  [[ $(grep -c '^text ' "$KEYS") == 1 ]] || fail "Ctrl+Return pasted: the recorder saw $(grep '^text ' "$KEYS" | paste -sd '|')"
  settled "Ctrl+Return"
}
stop_shell

# --- cards -------------------------------------------------------------------------------------
host_call setSetting '{"key":"layoutMode","value":"cards"}' >/dev/null
pages=$(requests page)
start_shell
wait_for 20 more_requests page "$pages" || fail "the page did not load its clips"

# Down moves a whole row of cards, clamped to the last card.
open_from "" && {
  xdotool key Down Return
  expect_paste "cards, Down, Return" first
}

open_from --entry && {
  xdotool key ctrl+3
  expect_paste "Ctrl+3" first
}

# The first card's text, below the header, the view chips and the search field.
open_from "" && {
  eval "$(xdotool getwindowgeometry --shell "$DRAWER")"
  xdotool mousemove $((X + 120)) $((Y + 215)) click --repeat 2 --delay 60 1
  expect_paste "double-click on the first card" third
}

[[ -n $RECORDER_PID ]] && kill "$RECORDER_PID" 2>/dev/null
if grep -E '^\[(host|app|drawer|paste|clipboard)\] ' "$WORK/shell.log" >&2; then fail "the shell logged problems"; fi
stop_shell
finish
