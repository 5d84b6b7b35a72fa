#!/usr/bin/env bash
# The drawer window on a real 1920x1080 X display: placement along the bottom edge, toggling,
# close and focus loss hide it, the stored height fraction clamped at start, opening never saving a
# height, a user resize from the grip saved once. (Xvfb offers no second monitor beside the first:
# its Xinerama heads overlap and it keeps no RandR monitors, so the monitor choice is a unit test.)
source "$(dirname "$0")/lib.sh"
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE

# The lib's display is 1280x800; these cases are stated for 1920x1080.
fifo="$WORK/displayfd"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
PIDS+=($!)
read -r -t 20 number <"$fifo" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
openbox >/dev/null 2>&1 &
PIDS+=($!)

HOST_BIN="$BIN/quillmoor-host"
SHELL_PID=

# set_stored HOME KEY JSON: writes a setting with the host alone, before the shell starts.
set_stored() {
  local data
  data=$(data_dir_of "$1")
  mkdir -p "$data"
  printf '{"id":1,"method":"setSetting","params":{"key":"%s","value":%s}}\n' "$2" "$3" |
    "$HOST_BIN" --data-dir "$data" --app-version 1.0.2 >/dev/null
}

stored_height() {
  printf '{"id":1,"method":"settings","params":{}}\n' |
    "$HOST_BIN" --data-dir "$(data_dir_of "$1")" --app-version 1.0.2 |
    python3 -c 'import json,sys; print(json.loads(sys.stdin.readline())["result"].get("drawerHeightFraction"))'
}

start_shell() {
  # Past the welcome: it saves a setting when the drawer hides, and these cases count saves.
  set_stored "$1" onboardingShown true
  export HOME=$1 QUILLMOOR_HOST_TRACE=$1/trace
  : >"$QUILLMOOR_HOST_TRACE"
  dbus-run-session -- "$BIN/quillmoor" >"$1/shell.log" 2>&1 &
  SHELL_PID=$!
  PIDS+=($SHELL_PID)
  wait_for 60 test -s "$(data_dir_of "$1")/cli.json" || { cat "$1/shell.log" >&2; fail "no cli.json"; finish; }
  wait_for 60 grep -qx page "$QUILLMOOR_HOST_TRACE" || fail "the drawer page never loaded its clips"
}

geometry() {
  local id
  id=$(drawer_id)
  [[ -n $id ]] || return 1
  eval "$(xdotool getwindowgeometry --shell "$id")"
  echo "${X},${Y} ${WIDTH}x${HEIGHT}"
}

# expect_geometry WHAT "X,Y WxH"
expect_geometry() {
  if ! wait_for 10 bash -c "[[ \$(geometry) == '$2' ]]"; then
    fail "$1: the drawer is at $(geometry || echo nowhere), not $2"
  fi
}
export -f geometry

open_at() {
  xdotool mousemove "$1" "$2"
  "$BIN/quillmoor" open || fail "quillmoor open exited $?"
  wait_for 20 bash -c '[[ -n $(drawer_id) ]]' || true
}

hidden() { [[ -z $(drawer_id) ]]; }

# --- the first Ctrl+Alt+V after start, on a fresh HOME ------------------------------------
# The welcome opens the drawer by itself once the page has started; a press that lands while that
# showing is still reaching the screen must leave the drawer open, and so must the focus rule.
home=$(new_home first-press)
export HOME=$home QUILLMOOR_HOST_TRACE=$home/trace
: >"$QUILLMOOR_HOST_TRACE"
dbus-run-session -- "$BIN/quillmoor" >"$home/shell.log" 2>&1 &
SHELL_PID=$!
PIDS+=($SHELL_PID)
wait_for 60 grep -qx setHotkeysActive "$QUILLMOOR_HOST_TRACE" || fail "the shortcuts were never set up"
wait_for 60 bash -c '[[ -n $(drawer_id) ]]' || fail "the welcome did not open the drawer"
xdotool key ctrl+alt+v
first=$(drawer_id)
viewable() { [[ -n $first ]] && xwininfo -id "$first" 2>/dev/null | grep -q 'Map State: IsViewable'; }
# Viewable all through the press's focus changes and the waits they start.
focused() { [[ $(xdotool getactivewindow 2>/dev/null) == "$first" ]]; }
wait_for 10 focused || true
after_focus_waits "$first" &
waiter=$!
while kill -0 "$waiter" 2>/dev/null; do
  viewable || { fail "the first Ctrl+Alt+V after start hid the drawer"; break; }
  sleep 0.05
done
wait "$waiter" || fail "the shell did not answer the pings"
viewable || fail "the first Ctrl+Alt+V after start hid the drawer"
stop_shell

# --- the first Ctrl+Alt+V of every later start -----------------------------------------------
# A start with the welcome done (every login after the first) opens nothing by itself: the user's
# first press, early or late, opens the drawer and it stays open.
home=$(new_home later-start)
start_shell "$home"
stop_shell
for delay in 2 6; do
  : >"$QUILLMOOR_HOST_TRACE"
  started=$EPOCHREALTIME
  dbus-run-session -- "$BIN/quillmoor" >"$home/shell.log" 2>&1 &
  SHELL_PID=$!
  PIDS+=($SHELL_PID)
  wait_for 60 grep -qx setHotkeysActive "$QUILLMOOR_HOST_TRACE" || fail "the shortcuts were never set up"
  # The press comes when the user's would; a slower start here only delays it.
  sleep "$(python3 -c "print(max(0.0, $delay - ($EPOCHREALTIME - $started)))")"
  xdotool key ctrl+alt+v
  wait_for 10 bash -c '[[ -n $(drawer_id) ]]' || fail "the first Ctrl+Alt+V ${delay} s after a later start opened nothing"
  first=$(drawer_id)
  wait_for 10 focused || true
  after_focus_waits "$first" &
  waiter=$!
  while kill -0 "$waiter" 2>/dev/null; do
    viewable || { fail "the drawer of the first Ctrl+Alt+V ${delay} s after a later start hid itself"; break; }
    sleep 0.05
  done
  wait "$waiter" || fail "the shell did not answer the pings"
  sleep 1
  viewable || fail "the drawer of the first Ctrl+Alt+V ${delay} s after a later start was gone 1 s later"
  stop_shell
done

# --- a later start after a first run left by turning away ------------------------------------
# On the first start the user turns to another window while the welcome is up, and the drawer hides
# under it. That welcome was seen: the next start opens nothing by itself, so the user's first press,
# when the page has long loaded, opens the drawer rather than closing one opened without them.
home=$(new_home turned-away)
export HOME=$home QUILLMOOR_HOST_TRACE=$home/trace
: >"$QUILLMOOR_HOST_TRACE"
dbus-run-session -- "$BIN/quillmoor" >"$home/shell.log" 2>&1 &
SHELL_PID=$!
PIDS+=($SHELL_PID)
wait_for 60 bash -c '[[ -n $(drawer_id) ]]' || fail "the welcome did not open the drawer"
first=$(drawer_id)
wait_for 10 focused || true
turn_to_other_window elsewhere
wait_for 10 hidden || fail "turning to another window did not hide the welcome's drawer"
wait_for 10 grep -qx setSetting "$QUILLMOOR_HOST_TRACE" || fail "the welcome left by turning away was not kept as seen"
stop_shell
kill "$OTHER_WINDOW_PID" 2>/dev/null || true
: >"$QUILLMOOR_HOST_TRACE"
started=$EPOCHREALTIME
dbus-run-session -- "$BIN/quillmoor" >"$home/shell.log" 2>&1 &
SHELL_PID=$!
PIDS+=($SHELL_PID)
wait_for 60 grep -qx setHotkeysActive "$QUILLMOOR_HOST_TRACE" || fail "the shortcuts were never set up"
wait_for 60 grep -qx page "$QUILLMOOR_HOST_TRACE" || fail "the drawer page never loaded its clips"
# The tester's press, 6 s in: by then a page that opens the drawer by itself has done so.
sleep "$(python3 -c "print(max(0.0, 6 - ($EPOCHREALTIME - $started)))")"
hidden || fail "the start after a welcome left by turning away opened the drawer by itself"
xdotool key ctrl+alt+v
if wait_for 10 bash -c '[[ -n $(drawer_id) ]]'; then
  first=$(drawer_id)
  wait_for 10 focused || true
  after_focus_waits "$first" || fail "the shell did not answer the pings"
  sleep 1
  viewable || fail "the drawer of the first Ctrl+Alt+V after a welcome left by turning away was gone 1 s later"
else
  fail "the first Ctrl+Alt+V after a welcome left by turning away opened nothing"
fi
stop_shell

# --- placement, toggling, close and focus loss --------------------------------------------
home=$(new_home placement)
start_shell "$home"

open_at 500 500
expect_geometry "0.62 on the first monitor" "0,410 1920x670"

# Ctrl+Alt+V toggles: it hides the open drawer, shows it again (and it stays), hides it again.
xdotool key --clearmodifiers ctrl+alt+v
wait_for 10 hidden || fail "Ctrl+Alt+V did not hide the open drawer"
xdotool key --clearmodifiers ctrl+alt+v
wait_for 10 bash -c '[[ -n $(drawer_id) ]]' || fail "Ctrl+Alt+V did not show the hidden drawer"
# A shortcut's focus bounce must not hide it.
shown=$(drawer_id)
wait_for 10 bash -c "[[ \$(xdotool getactivewindow 2>/dev/null) == $shown ]]" || true
after_focus_waits "$shown" || fail "the shell did not answer the pings"
[[ -n $(drawer_id) ]] || fail "the drawer hid itself right after Ctrl+Alt+V showed it"
expect_geometry "toggled open" "0,410 1920x670"
xdotool key --clearmodifiers ctrl+alt+v
wait_for 10 hidden || fail "Ctrl+Alt+V did not hide the drawer it showed"
open_at 500 500

# Openbox's Alt+F4 asks the window to close: it must hide, not go away.
id=$(drawer_id)
xdotool windowactivate --sync "$id" 2>/dev/null || true
xdotool key --clearmodifiers alt+F4
wait_for 10 hidden || fail "closing did not hide the drawer"
xwininfo -id "$id" >/dev/null 2>&1 || fail "closing destroyed the drawer window"
kill -0 "$SHELL_PID" || fail "the shell ended on close"

open_at 500 500
wait_for 10 bash -c '[[ -n $(drawer_id) ]]' || fail "the drawer did not open again after a close"
turn_to_other_window "other window"
wait_for 10 hidden || fail "losing the focus did not hide the drawer"

grep -qx setSetting "$QUILLMOOR_HOST_TRACE" && fail "opening the drawer saved a height"
if grep -E '^\[(host|app|drawer)\] ' "$home/shell.log" >&2; then fail "the shell logged problems"; fi
stop_shell

# --- the stored fraction, clamped; a stored text is ignored ---------------------------------
for row in "0.1 0,756 1920x324" "2 0,54 1920x1026" '"0.5" 0,410 1920x670' "0.5 0,540 1920x540"; do
  read -r value want_pos want_size <<<"$row"
  home=$(new_home "stored-$RANDOM")
  set_stored "$home" drawerHeightFraction "$value"
  start_shell "$home"
  open_at 500 500
  expect_geometry "drawerHeightFraction $value" "$want_pos $want_size"
  grep -qx setSetting "$QUILLMOOR_HOST_TRACE" && fail "opening at $value saved a height"
  stop_shell
done

# --- a user resize from the grip, saved once ------------------------------------------------
home=$(new_home resize)
start_shell "$home"
open_at 500 500
expect_geometry "before the resize" "0,410 1920x670"
xdotool mousemove 960 415
xdotool mousedown 1
for y in 400 380 350 320 300 280 260; do
  xdotool mousemove 960 "$y"
done
xdotool mouseup 1
wait_for 20 bash -c '[[ $(geometry) != "0,410 1920x670" ]]' || fail "the grip did not resize the drawer"
wait_for 10 grep -qx setSetting "$QUILLMOOR_HOST_TRACE" || fail "the resize was not saved"
new_geometry=$(geometry)
stop_shell
saves=$(grep -cx setSetting "$QUILLMOOR_HOST_TRACE" || true)
[[ $saves == 1 ]] || fail "one resize was saved $saves times"
height=${new_geometry##*x}
saved=$(stored_height "$home")
python3 -c "import sys; sys.exit(0 if abs($saved - $height / 1080) < 0.01 else 1)" ||
  fail "saved fraction $saved does not match the height $height"
[[ ${new_geometry%% *} == "0,$((1080 - height))" ]] || fail "after the resize the drawer is at $new_geometry, not on the bottom edge"

finish
