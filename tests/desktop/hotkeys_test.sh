#!/usr/bin/env bash
# Global shortcuts on X11 with the real shell and host: a shortcut runs its action, keys another
# client holds are reported taken, a changed shortcut moves the grab, and pausing releases every grab
# (the last part drives the shortcuts through the application layer directly, with set-ups held in
# their host call to see that they take turns and never hold up the UI thread, and a drawer window
# hidden or reloaded while paused).
source "$(dirname "$0")/lib.sh"
FIX=${QM_FIXTURES:?QM_FIXTURES names the stand-ins folder}
start_display
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE

# The shell reaches the real host through a relay that records requests and lets the test send some.
use_host_relay
touch "$QM_RELAY_LOG"

# Another client holds Ctrl+Alt+Z before the shell starts.
/usr/bin/python3 "$FIX/grab_keys.py" hold ctrl+alt+z >"$WORK/holder" &
PIDS+=($!)
wait_for 10 grep -qx held "$WORK/holder" || { fail "the other client could not grab ctrl+alt+z"; finish; }

export HOME=$(new_home user)
dbus-run-session -- "$WORK/bin/quillmoor" >"$WORK/shell.log" 2>&1 &
session=$!
PIDS+=($session)

reports() { grep -c '"method":"setHotkeysActive"' "$QM_RELAY_LOG" || true; }
has_reports() { (($(reports) >= $1)); }
# active ACTION: "combo problem" of ACTION in the last report.
active() {
  grep '"method":"setHotkeysActive"' "$QM_RELAY_LOG" | tail -1 | /usr/bin/python3 -c '
import json, sys
for a in json.loads(sys.stdin.read())["params"]["active"]:
    if a["action"] == sys.argv[1]: print(a["combo"], a["problem"])' "$1"
}
is_free() { /usr/bin/python3 "$FIX/grab_keys.py" free "$1"; }

wait_for 60 has_reports 1 || { cat "$WORK/shell.log" "$QM_RELAY_LOG" >&2; fail "no setHotkeysActive report"; finish; }
[[ $(active open) == "ctrl+alt+v None" ]] || fail "open reported as: $(active open)"
[[ $(active undo) == "None taken" ]] || fail "undo reported as: $(active undo)"
grep -qx '\[hotkeys\] ctrl+alt+z: these keys are taken by another program' "$WORK/shell.log" ||
  fail "no log line for the taken keys"

# A shortcut runs its action: "stackNext" asks the host for the next stack item.
asked() { grep -c '"method":"stackNext"' "$QM_RELAY_LOG" || true; }
has_asked() { (($(asked) >= $1)); }
xdotool key ctrl+alt+s
wait_for 10 has_asked 1 || fail "ctrl+alt+s did not run stackNext"

# A new combination through the host: its push moves the grab.
echo '{"id":9000000000000000001,"method":"setHotkey","params":{"action":"stackNext","combo":"ctrl+alt+b"}}' >"$QM_RELAY_INJECT"
wait_for 20 has_reports 2 || fail "no report after hotkeysChanged"
[[ $(active stackNext) == "ctrl+alt+b None" ]] || fail "stackNext after the change: $(active stackNext)"
is_free ctrl+alt+s || fail "ctrl+alt+s is still grabbed after the change"
is_free ctrl+alt+b && fail "ctrl+alt+b is not grabbed after the change"
xdotool key ctrl+alt+b
wait_for 10 has_asked 2 || fail "ctrl+alt+b did not run stackNext"

if grep -E '^\[(host|app)\] ' "$WORK/shell.log" >&2; then fail "the shell logged problems"; fi

# Pausing releases the grabs and unpausing takes them again, in a program of its own: the shell
# above goes first so that its keys are free.
shell=$(pgrep -P "$session" -x quillmoor || true)
[[ -n $shell ]] && kill "$shell"
wait_for 20 is_free ctrl+alt+v || fail "the shell's keys stayed grabbed after it ended"
# One program per case: a third application loop in one process hangs at exit.
for case in PauseReleasesTheGrabsAndUnpauseTakesThemAgain TheUiThreadNeverWaitsOnAHeldSetUpAndTheNextRunsAfterIt \
  APauseAskedDuringASetUpRunsAfterItAndStands HidingTheDrawerOrReloadingItsPageResumesPausedShortcuts; do
  QM_DISPLAY_TESTS=1 HOME=$(new_home "$case") timeout -k 5 120 dbus-run-session -- "$BIN/unit_tests" \
    --gtest_filter="HotkeysOnDisplay.$case" >"$WORK/$case.log" 2>&1 || { cat "$WORK/$case.log" >&2; fail "$case on a display"; }
  grep -q '^\[  PASSED  \] 1 test' "$WORK/$case.log" || { cat "$WORK/$case.log" >&2; fail "$case did not run"; }
done
finish
