#!/usr/bin/env bash
# A dialog the drawer's page opens (the file chooser behind its file fields: restoring a backup,
# importing snippets) on a real X display with openbox: the chooser sits above the drawer, the focus
# it takes does not hide the drawer, and once it is cancelled or answered the drawer has the focus
# again with the page's next step on it. Losing the focus to another program still hides it after.
source "$(dirname "$0")/lib.sh"
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE

start_display 1366x768

user_home dialog
host_call copied '{"text":"kept in the backup","source":"test"}' >/dev/null || fail "could not store a clip"
export QUILLMOOR_HOST_TRACE=$HOME/trace
saved=$(host_call saveBackup '{}' | jq -r .path) || fail "could not save a backup"
backup=$WORK/saved.zip
cp "$saved" "$backup" || fail "the backup was not written"
: >"$QUILLMOOR_HOST_TRACE"

# The test reads the page's buttons and texts from the accessibility bus of the shell's own session.
dbus-run-session -- bash -c 'echo "$DBUS_SESSION_BUS_ADDRESS" >"$0"; exec "$1"' "$WORK/bus" "$BIN/quillmoor" \
  >"$WORK/shell.log" 2>&1 &
SHELL_PID=$!
PIDS+=($SHELL_PID)
wait_for 60 test -s "$WORK/bus" || { fail "the session bus did not start"; finish; }
DBUS_SESSION_BUS_ADDRESS=$(<"$WORK/bus")
export DBUS_SESSION_BUS_ADDRESS
wait_for 60 grep -qx page "$QUILLMOOR_HOST_TRACE" || fail "the drawer page never loaded its clips"

accessible() { /usr/bin/python3 "$QM_FIXTURES/accessible.py" "$@"; }
# The shown window that is a dialog of the drawer (the window manager keeps it with the drawer).
chooser_id() {
  local id
  for id in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    [[ $(xprop -id "$id" WM_TRANSIENT_FOR 2>/dev/null) == *"# $(printf '0x%x' "$drawer")" ]] && { echo "$id"; return; }
  done
}
active_is() { [[ $(xdotool getactivewindow 2>/dev/null) == "$1" ]]; }
viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }
export -f chooser_id active_is
export drawer

# stays_viewable WINDOW WHAT: the window stays on screen through every focus wait the shell started.
stays_viewable() {
  after_focus_waits "$1" &
  local waiter=$!
  while kill -0 "$waiter" 2>/dev/null; do
    viewable "$1" || { fail "$2"; break; }
    sleep 0.05
  done
  wait "$waiter" || fail "the shell did not answer the pings"
  viewable "$1" || fail "$2"
}

# above WINDOW OTHER: WINDOW comes later than OTHER in the window manager's stacking order.
above() {
  python3 - "$1" "$2" <<'PY'
import re, subprocess, sys
listed = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], capture_output=True, text=True).stdout
order = [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", listed)]
top, other = int(sys.argv[1]), int(sys.argv[2])
sys.exit(0 if top in order and other in order and order.index(top) > order.index(other) else 1)
PY
}

# press_chooser_button: "Choose a backup" pressed with the keyboard; the chooser is up.
press_chooser_button() {
  wait_for 20 accessible focus "Choose a backup" "push button" || { fail "no Choose a backup button"; return 1; }
  xdotool key space
  wait_for 20 bash -c '[[ -n $(chooser_id) ]]' || { fail "the file chooser did not open"; return 1; }
  chooser=$(chooser_id)
  wait_for 10 active_is "$chooser" || fail "the file chooser did not get the focus"
  above "$chooser" "$drawer" || fail "the file chooser is not above the drawer"
  stays_viewable "$drawer" "the file chooser's focus hid the drawer"
}

# back_in_drawer WHAT: the chooser is gone and the drawer is shown with the focus.
back_in_drawer() {
  wait_for 20 bash -c '[[ -z $(chooser_id) ]]' || fail "the file chooser did not close $1"
  wait_for 10 active_is "$drawer" || fail "the drawer did not get the focus back $1"
  stays_viewable "$drawer" "the drawer hid $1"
}

"$BIN/quillmoor" open || fail "quillmoor open exited $?"
wait_for 20 bash -c '[[ -n $(drawer_id) ]]' || fail "the drawer did not open"
drawer=$(drawer_id)
wait_for 10 active_is "$drawer" || fail "the drawer did not get the focus"
xdotool key ctrl+comma
wait_for 20 accessible focus Backup "push button" || fail "the settings sheet does not list Backup"
xdotool key Return

# --- cancelled: the drawer is back where it was ----------------------------------------------
if press_chooser_button; then
  xdotool key Escape
  back_in_drawer "after the chooser was cancelled"
  accessible find "Choose a backup" "push button" || fail "the Backup page left the drawer with the cancel"
fi

# --- answered: the restore's question is on the drawer, which has the focus ------------------
if press_chooser_button; then
  xdotool key ctrl+l
  xdotool type --delay 20 "$backup"
  xdotool key Return
  # The first Return can only take the location's completion.
  wait_for 5 bash -c '[[ -z $(chooser_id) ]]' || xdotool key Return
  back_in_drawer "after a backup was chosen"
  wait_for 20 accessible find "Replace the " || fail "the restore's question is not on the drawer"
fi

# --- the dialogs are over: losing the focus to another program hides the drawer ---------------
turn_to_other_window "other window"
wait_for 10 bash -c '[[ -z $(drawer_id) ]]' || fail "losing the focus after the dialogs did not hide the drawer"

if grep -E '^\[(host|app|drawer)\] ' "$WORK/shell.log" >&2; then fail "the shell logged problems"; fi
stop_shell
finish
