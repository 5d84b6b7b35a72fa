#!/usr/bin/env bash
# The tray with the real shell and host: a stand-in StatusNotifierWatcher on the private bus sees the
# item register, reads its menu over D-Bus and clicks entries; the host sees what the clicks ask.
source "$(dirname "$0")/lib.sh"
FIX=${QM_FIXTURES:?QM_FIXTURES names the stand-ins folder}
start_display
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE

use_host_relay
mkfifo "$WORK/clicks"
touch "$QM_RELAY_LOG"
export HOME=$(new_home user)

# Another client holds Ctrl+Alt+Z: "Restore Previous Clipboard" loses the label it starts with.
/usr/bin/python3 "$FIX/grab_keys.py" hold ctrl+alt+z >"$WORK/holder" &
PIDS+=($!)
wait_for 10 grep -qx held "$WORK/holder" || fail "the other client could not grab ctrl+alt+z"

# The Pause submenu's refresh during a timed pause comes every 200 ms instead of each minute.
cat >"$WORK/session.sh" <<SESSION
/usr/bin/python3 "$FIX/tray_watcher.py" "$WORK/menu" "$WORK/clicks" &
exec env QM_TRAY_REFRESH_MS=200 "$WORK/bin/quillmoor"
SESSION
timeout -k 5 240 dbus-run-session -- bash "$WORK/session.sh" >"$WORK/shell.log" 2>&1 &
session=$!
PIDS+=($session)

wait_for 60 test -s "$WORK/menu" || { cat "$WORK/shell.log" >&2; fail "no item registered with the watcher"; finish; }
# The 14 entries in order, with their texts, and the Help submenu. The state submenus are filled from
# the host once the item is there: a busy machine can show the first menu before they are.
menu_reads() {
  echo dump >"$WORK/clicks"
  /usr/bin/python3 - "$WORK/menu" <<'CHECK'
import json, sys
got = [json.loads(line) for line in open(sys.argv[1])]
want = [("Open Clipboard", "standard"), ("Restore Previous Clipboard", "standard"), ("Notes", "standard"),
        ("", "separator"), ("Quick Palette", "check"), ("", "separator"), ("Clipboard Slots", "submenu"),
        ("Paste Stack", "submenu"), ("Pause Capture", "submenu"), ("", "separator"), ("Settings", "standard"),
        ("Help", "submenu"), ("", "separator"), ("Quit Quillmoor", "standard")]
assert [(g[0], g[1]) for g in got] == want, got
assert got[11][2] == ["Shortcuts", "Website", "", "Suggest a Feature", "Report a Bug", "", "About Quillmoor"], got[11]
CHECK
}
wait_for 20 menu_reads 2>/dev/null || menu_reads || fail "the menu reads: $(cat "$WORK/menu")"
# The item shows the program's icon: a named icon that its theme folder (or an installed theme) holds,
# or pixels of its own.
wait_for 10 test -s "$WORK/menu.item" || fail "the watcher read no item properties"
/usr/bin/python3 - "$WORK/menu.item" <<'CHECK' || fail "the item shows no icon: $(cat "$WORK/menu.item")"
import glob, json, os, sys
got = json.load(open(sys.argv[1]))
if not any(w >= 16 and h >= 16 for w, h in got["IconPixmap"]):
    name = got["IconName"]
    assert name, got
    roots = [got["IconThemePath"]] if got["IconThemePath"] else []
    roots += [os.path.join(d, "icons") for d in os.environ.get("XDG_DATA_DIRS", "/usr/local/share:/usr/share").split(":")]
    found = [f for r in roots if r for f in glob.glob(os.path.join(r, "hicolor", "*", "apps", name + ".*"))]
    assert found and all(os.path.getsize(f) > 0 for f in found), (got, roots)
CHECK
submenu() { grep -F "[\"$1\"," "$WORK/menu"; }
# The accelerator labels follow the registration: the open shortcut's keys, none for the taken one.
labels_follow() {
  echo dump >"$WORK/clicks"
  submenu "Open Clipboard" | grep -qF '[["Control", "Alt", "v"]]' &&
    submenu "Restore Previous Clipboard" | grep -qF ', [], []]'
}
wait_for 20 labels_follow || fail "accelerator labels: $(head -2 "$WORK/menu")"
# The state submenus are filled from the host.
pause_filled() {
  echo dump >"$WORK/clicks"
  submenu "Pause Capture" | grep -q '"Pause for 8h"'
}
wait_for 20 pause_filled || fail "Pause Capture was not filled: $(submenu "Pause Capture")"

asked() { grep -c -F "$1" "$QM_RELAY_LOG" || true; }
saw() { (($(asked "$1") >= 1)); }
echo "Pause Capture/Pause for 15m" >"$WORK/clicks"
wait_for 20 saw '"method":"pauseFor","params":{"minutes":15}' || fail "Pause for 15m did not reach the host"
# The host's pauseChanged push rebuilds the submenu; each click rewrites the menu file first.
resumable() {
  echo dump >"$WORK/clicks"
  grep -q '"Resume Capture"' "$WORK/menu"
}
wait_for 20 resumable ||
  fail "the Pause submenu did not follow the pause: $(submenu "Pause Capture")"
submenu "Pause Capture" | grep -qE '"Paused · resumes in 1[45]m"' ||
  fail "the resume time reads wrong: $(submenu "Pause Capture")"
# With no hover event from the panel, the resume time is refreshed from the host while the pause runs.
refreshes=$(asked '"method":"settings"') stacks=$(asked '"method":"stack"')
refreshed() { (($(asked '"method":"settings"') >= refreshes + 8)); }
wait_for 20 refreshed || fail "the Pause submenu was not refreshed during a timed pause"
# The refresh rebuilds the Pause submenu alone: the stack is asked only by the few whole rebuilds
# the pause's own pushes started.
(($(asked '"method":"stack"') - stacks <= ($(asked '"method":"settings"') - refreshes) / 2)) ||
  fail "each pause refresh rebuilt the Paste Stack too"
echo "Pause Capture/Resume Capture" >"$WORK/clicks"
wait_for 20 saw '"method":"setSetting","params":{"key":"capturePaused","value":false}' ||
  fail "Resume Capture did not reach the host"
wait_for 20 pause_filled || fail "Pause Capture did not follow the resume: $(submenu "Pause Capture")"
# Then the refresh stops: settings are asked only with the stack again (a rebuild), never alone. One
# refresh already under way may still land.
alone() { echo $(($(asked '"method":"settings"') - $(asked '"method":"stack"'))); }
resumed=$(alone)
ticking() { (($(alone) > resumed + 2)); }
if wait_for 2 ticking; then fail "the Pause submenu is still refreshed after the pause ended"; fi
before=$(asked '"method":"slots"')
echo "Clipboard Slots/Save clipboard → Slot 1   (paste Ctrl Alt 1)   · empty" >"$WORK/clicks"
more_slots() { (($(asked '"method":"slots"') > before)); }
wait_for 20 more_slots || fail "a slot item did not ask the host for the slot keys"

# A burst of pushes starts rebuilds that overlap; the submenus end with each item once.
for i in 1 2 3 4 5 6; do
  order=$([[ $((i % 2)) == 0 ]] && echo lifo || echo fifo)
  echo "{\"id\":900000000000000000$i,\"method\":\"setSetting\",\"params\":{\"key\":\"pasteStackOrder\",\"value\":\"$order\"}}"
done >"$QM_RELAY_INJECT"
settled() {
  echo dump >"$WORK/clicks"
  submenu "Paste Stack" | grep -q '"Order: Stack (newest first)"' &&
    (($(grep -c '"method":"stack"' "$QM_RELAY_LOG") >= 7))
}
wait_for 20 settled || fail "the Paste Stack submenu did not follow the pushes: $(submenu "Paste Stack")"
echo dump >"$WORK/clicks"
/usr/bin/python3 - "$WORK/menu" <<'CHECK' || fail "duplicated items after overlapping rebuilds: $(cat "$WORK/menu")"
import json, sys
menus = {m[0]: m[2] for m in map(json.loads, open(sys.argv[1]))}
stack = menus["Paste Stack"]
assert stack[:3] == ["Collect copies, then paste them one by one with Ctrl+Alt+S", "", "Start collecting"], stack
assert len(stack) == 4 and stack[3].startswith("Order: "), stack
assert menus["Pause Capture"].count("Pause for 8h") == 1, menus["Pause Capture"]
assert len(menus["Clipboard Slots"]) == 11, menus["Clipboard Slots"]
CHECK

# Quit ends the program with status 0.
quit_from_tray "$session"
if grep -E '^\[(host|app|tray|slots)\] ' "$WORK/shell.log" >&2; then
  fail "the shell logged problems"
fi
finish
