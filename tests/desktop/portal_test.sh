#!/usr/bin/env bash
# Global shortcuts through a stand-in GlobalShortcuts portal on the private bus, with the real shell
# and host: the portal gets the session and the shortcuts, its Activated signal runs the action, and
# a portal that refuses or is absent leaves the shortcuts to the X11 grabs.
source "$(dirname "$0")/lib.sh"
FIX=${QM_FIXTURES:?QM_FIXTURES names the stand-ins folder}
start_display
unset XDG_DATA_HOME XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE
# The portal path is taken whenever WAYLAND_DISPLAY is set; no compositor answers on this name, so
# the windows still go to the X display.
export WAYLAND_DISPLAY=qm-no-compositor

mkdir -p "$WORK/bin"
cp "$BIN/quillmoor" "$WORK/bin/quillmoor"
cp "$BIN/quillmoor-shell.so" "$WORK/bin/quillmoor-shell.so"
cp "$FIX/host_relay.py" "$WORK/bin/quillmoor-host"
cp "$BIN/quillmoor-host" "$WORK/bin/real-host"
export QM_REAL_HOST=$WORK/bin/real-host

is_free() { /usr/bin/python3 "$FIX/grab_keys.py" free "$1"; }
# active ACTION: "combo problem" of ACTION in the last report.
active() {
  grep '"method":"setHotkeysActive"' "$QM_RELAY_LOG" | tail -1 | /usr/bin/python3 -c '
import json, sys
for a in json.loads(sys.stdin.read())["params"]["active"]:
    if a["action"] == sys.argv[1]: print(a["combo"], a["problem"])' "$1"
}
reported() { grep -q '"method":"setHotkeysActive"' "$QM_RELAY_LOG"; }

# start_shell NAME PORTAL_MODE: the shell on its own bus, with the portal in that mode ("none": no portal).
start_shell() {
  local dir=$WORK/$1
  mkdir -p "$dir"
  export HOME=$(new_home "$1-home") QM_RELAY_LOG=$dir/requests QM_RELAY_INJECT=$dir/inject
  PORTAL_LOG=$dir/portal PORTAL_FIFO=$dir/portal-fifo
  mkfifo "$QM_RELAY_INJECT" "$PORTAL_FIFO"
  touch "$QM_RELAY_LOG" "$PORTAL_LOG"
  {
    [[ $2 == none ]] || echo "/usr/bin/python3 '$FIX/shortcuts_portal.py' $2 '$PORTAL_LOG' '$PORTAL_FIFO' &"
    [[ $2 == none ]] || echo "until gdbus introspect --session --dest org.freedesktop.portal.Desktop --object-path /org/freedesktop/portal/desktop >/dev/null 2>&1; do sleep 0.1; done"
    echo "exec '$WORK/bin/quillmoor'"
  } >"$dir/session.sh"
  dbus-run-session -- bash "$dir/session.sh" >"$dir/shell.log" 2>&1 &
  SESSION=$!
  PIDS+=($SESSION)
  wait_for 90 reported || { cat "$dir/shell.log" >&2; fail "$1: no setHotkeysActive report"; }
}
stop_shell() {
  local shell
  shell=$(pgrep -P "$SESSION" -x quillmoor || true)
  [[ -n $shell ]] && kill "$shell"
  wait_for 20 is_free ctrl+alt+v || fail "the shell's keys stayed grabbed after it ended"
}

# The portal takes the shortcuts.
start_shell bound bind
/usr/bin/python3 - "$PORTAL_LOG" <<'CHECK' || fail "the portal saw: $(cat "$PORTAL_LOG")"
import json, sys
calls = [json.loads(line) for line in open(sys.argv[1])]
names = [c["call"] for c in calls]
assert names.index("CreateSession") < names.index("BindShortcuts"), names
bind = next(c for c in calls if c["call"] == "BindShortcuts")
assert bind["parent"] == "", bind
shortcuts = dict(bind["shortcuts"])
assert shortcuts["open"] == {"description": "Open Clipboard", "preferred_trigger": "CTRL+ALT+v"}, shortcuts
assert shortcuts["undo"]["preferred_trigger"] == "CTRL+ALT+z", shortcuts
assert "emoji" not in shortcuts, shortcuts  # no usable keys: not handed over
CHECK
[[ $(active open) == "ctrl+alt+v None" ]] || fail "open through the portal reported as: $(active open)"
[[ $(active emoji) == "None None" ]] || fail "emoji through the portal reported as: $(active emoji)"
is_free ctrl+alt+v || fail "the portal took the shortcuts, yet ctrl+alt+v was grabbed on X11"
asked_next() { grep -q '"method":"stackNext"' "$QM_RELAY_LOG"; }
echo "activate stackNext" >"$PORTAL_FIFO"
wait_for 10 asked_next || fail "the portal's Activated did not run stackNext"
stop_shell

# A portal that refuses, one that never answers (its wait is bounded), and no portal at all: the
# X11 grabs take over.
for mode in refuse silent none; do
  start_shell "$mode" "$mode"
  [[ $(active open) == "ctrl+alt+v None" ]] || fail "$mode: open reported as: $(active open)"
  [[ $(active emoji) == "None invalid" ]] || fail "$mode: emoji reported as: $(active emoji)"
  is_free ctrl+alt+v && fail "$mode: ctrl+alt+v is not grabbed on X11"
  stop_shell
done
for mode in refuse silent; do
  [[ $(grep -c BindShortcuts "$WORK/$mode/portal") == 1 ]] || fail "the $mode portal saw: $(cat "$WORK/$mode/portal")"
done
finish
