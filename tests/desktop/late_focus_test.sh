#!/usr/bin/env bash
# A window manager slow to give the focus, as on a busy machine: the drawer shows, but the manager has
# not made it active when the user turns to another program's window. The drawer hides all the same,
# as it does when it loses the focus it had.
source "$(dirname "$0")/lib.sh"
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE

fifo="$WORK/displayfd"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
PIDS+=($!)
read -r -t 20 number <"$fifo" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
mkfifo "$WORK/wm"
PYTHONPATH=$QM_FIXTURES /usr/bin/python3 "$QM_FIXTURES/late_wm.py" "$WORK/wm" "$WORK/wm.log" &
PIDS+=($!)
wait_for 20 grep -qsx ready "$WORK/wm.log" || { fail "the stand-in window manager did not start"; finish; }

user_home late
QUILLMOOR_HOST_TRACE=$WORK/trace
export QUILLMOOR_HOST_TRACE
: >"$QUILLMOOR_HOST_TRACE"
dbus-run-session -- "$BIN/quillmoor" >"$WORK/shell.log" 2>&1 &
SHELL_PID=$!
PIDS+=($SHELL_PID)
wait_for 60 test -s "$data/cli.json" || { fail "the shell did not start"; finish; }
wait_for 60 grep -qx page "$QUILLMOOR_HOST_TRACE" || fail "the drawer page never loaded its clips"

active() { xprop -root _NET_ACTIVE_WINDOW | awk '{print $NF}'; }
# activate WINDOW: the manager moves the focus there, as a click on it would.
activate() {
  echo "activate $1" >"$WORK/wm"
  wait_for 10 grep -qx "activated $(($1))" "$WORK/wm.log" || fail "the stand-in did not activate $1"
}

"$BIN/quillmoor" open || fail "quillmoor open exited $?"
wait_for 20 bash -c '[[ -n $(drawer_id) ]]' || fail "the drawer did not open"
drawer=$(drawer_id)
# The shell asked for the focus, and nobody has it yet.
wait_for 20 grep -qx "request $((drawer))" "$WORK/wm.log" || fail "the shell never asked for the drawer's focus"
[[ $(($(active))) == 0 ]] || fail "a window is active before anybody gave it the focus: $(active)"

turn_to_other_window "other window"
other=$(xdotool search --onlyvisible --name '^other window$' | head -1)
activate "$other"
wait_for 10 bash -c '[[ -z $(drawer_id) ]]' || fail "turning to another window left the drawer that never had the focus"

# Once the drawer had the focus, the same turn hides it as before.
"$BIN/quillmoor" open || fail "quillmoor open exited $?"
wait_for 20 bash -c '[[ -n $(drawer_id) ]]' || fail "the drawer did not open again"
activate "$(drawer_id)"
activate "$other"
wait_for 10 bash -c '[[ -z $(drawer_id) ]]' || fail "losing the focus did not hide the drawer"
[[ $(($(active))) == $((other)) ]] || fail "the other window lost the focus: $(active) is active"

if grep -E '^\[(drawer|app)\] ' "$WORK/shell.log" >&2; then fail "the shell logged problems"; fi
finish
