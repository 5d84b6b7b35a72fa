#!/usr/bin/env bash
# The Notes window with the real shell and host on X (openbox): `quillmoor notes` maps one window of its
# size and minimum, shown by its page's ready call once the notes are read, or about 3 s after the build
# when the page never gets that far; a second opening raises the same window; the drawer's Notes button
# and the tray item open it; a close destroys it after the page's last save, and the next opening builds
# it again, and a close right after typing still saves the text; a note link leaves the webview where it
# is. Then the window's own cases on real windows.
source "$(dirname "$0")/lib.sh"
FIX=${QM_FIXTURES:?QM_FIXTURES names the stand-ins folder}
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE GDK_SCALE

use_host_relay
touch "$QM_RELAY_LOG"
user_home user

# Every Notes window, mapped or not (lib.sh's notes_ids has the mapped ones).
all_notes_ids() { xdotool search --name '^Quillmoor Notes$' 2>/dev/null || true; }
notes_gone() { [[ -z $(all_notes_ids) ]]; }
export -f notes_ids all_notes_ids notes_shown notes_gone
now_ms() { echo $(($(date +%s%N) / 1000000)); }
notes() { "$WORK/bin/quillmoor" notes || fail "quillmoor notes exited $?"; }
hold() { echo "$1" >"$QM_RELAY_HOLD"; }

# close ID: the window manager's close (_NET_CLOSE_WINDOW), as the title bar's button asks it.
close_window() {
  PYTHONPATH=$FIX python3 - "$1" <<'PY'
import ctypes, sys
from xclient import XEvent, x
d = x.XOpenDisplay(None)
root = x.XDefaultRootWindow(d)
e = XEvent()
e.xclient.type = 33  # ClientMessage
e.xclient.window = int(sys.argv[1])
e.xclient.message_type = x.XInternAtom(d, b"_NET_CLOSE_WINDOW", 0)
e.xclient.format = 32
e.xclient.l[0] = 0
e.xclient.l[1] = 2  # source: pager
x.XSendEvent(d, root, 0, (1 << 19) | (1 << 20), ctypes.byref(e))
x.XFlush(d)
PY
}

# start: the shell (with the stand-in tray watcher) in a session of its own, past the drawer's first load.
start() {
  session_shell
  wait_for 60 test -s "$data/cli.json" || { fail "the shell never opened its channel"; finish; }
  wait_for 60 test -s "$WORK/menu" || fail "no tray item registered"
}
stop() { end_session_shell; }

start_display 1920x1080
start

# --- a page that never gets to its ready call: shown by the fallback, about 3 s after the build --------
# The page reads the settings before anything else; held (20 s: for this row, never), it never paints.
hold settings=20
asked=$(now_ms)
notes
wait_for 30 notes_shown || fail "the Notes window never showed"
took=$(($(now_ms) - asked))
((took >= 2900)) || fail "shown $took ms after the opening, before the fallback's 3 s"
id=$(notes_ids | head -1)
[[ $(notes_ids | wc -l) == 1 ]] || fail "more than one Notes window: $(notes_ids | tr '\n' ' ')"
size=$(xwininfo -id "$id" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[[ $size == 1100x720 ]] || fail "the Notes window is $size, not 1100x720"
xprop -id "$id" WM_NORMAL_HINTS | grep -q "program specified minimum size: 480 by 460" ||
  fail "no 480x460 minimum: $(xprop -id "$id" WM_NORMAL_HINTS)"
# Decorated: the window manager framed it.
xprop -id "$id" _NET_FRAME_EXTENTS | grep -qv "0, 0, 0, 0" || fail "the window is not decorated: $(xprop -id "$id" _NET_FRAME_EXTENTS)"
hold ""

# --- a second opening raises the same window -------------------------------------------------------------
xdotool windowminimize "$id"
wait_for 20 bash -c '! notes_shown' || fail "the window did not minimize"
notes
wait_for 20 notes_shown || fail "a second quillmoor notes did not bring the minimized window back"
[[ $(notes_ids) == "$id" ]] || fail "a second opening made another window: $(notes_ids | tr '\n' ' ') (was $id)"
wait_for 20 bash -c "[[ \$(xdotool getactivewindow 2>/dev/null) == $id ]]" || fail "the raised window is not active"

# --- a close destroys it; the next opening builds it again ----------------------------------------------
close_window "$id"
wait_for 20 notes_gone || fail "the close did not destroy the window: $(all_notes_ids | tr '\n' ' ')"
notes
wait_for 30 notes_shown || fail "the opening after a close built no window"
again=$(notes_ids | head -1)
[[ $again != "$id" ]] || fail "the window after the close is the old one"
close_window "$again"
wait_for 20 notes_gone || fail "the second close did not destroy the window"

# --- the tray item ----------------------------------------------------------------------------------------
echo Notes >"$WORK/clicks"
wait_for 30 notes_shown || fail "the tray item did not open the Notes window"
close_window "$(notes_ids | head -1)"
wait_for 20 notes_gone || fail "the tray's window did not close"

# --- the drawer's Notes button hides the drawer and opens the window -------------------------------------
"$WORK/bin/quillmoor" open || fail "quillmoor open exited $?"
wait_for 30 bash -c '[[ -n $(drawer_id) ]]' || fail "the drawer did not show"
drawer=$(drawer_id)
eval "$(xdotool getwindowgeometry --shell "$drawer")"
# The Notes pill sits in the drawer's header row, right of the Snippets pill.
NOTES_PILL_X=287 NOTES_PILL_Y=33
xdotool mousemove $((X + NOTES_PILL_X)) $((Y + NOTES_PILL_Y)) click 1
wait_for 30 notes_shown || fail "the drawer's Notes button did not open the Notes window"
wait_for 20 bash -c '[[ -z $(drawer_id) ]]' || fail "the drawer's Notes button left the drawer open"
close_window "$(notes_ids | head -1)"
wait_for 20 notes_gone || fail "the window opened from the drawer did not close"

# --- the page's ready call: not before the notes are read ------------------------------------------------
# Alpha, saved last, opens first; it links to Beta.
inject noteSave '{"id":null,"title":"Beta","content":"the other note","force":false}' >/dev/null
sleep 1.1
alpha=$(inject noteSave '{"id":null,"title":"Alpha","content":"start [[Beta]]","force":false}' | jq -r .id)
[[ $alpha =~ ^[0-9a-f-]+$ && ${#alpha} == 36 ]] || fail "could not save a note: $alpha"
# The page opens the first note (noteGet) only once notesList has answered, and reports ready after that.
gets_before=$(grep -c '"method":"noteGet"' "$QM_RELAY_LOG" || true)
hold notesList=2
asked=$(now_ms)
notes
wait_for 30 notes_shown || fail "the Notes window never showed with a held notesList"
took=$(($(now_ms) - asked))
gets=$(grep -c '"method":"noteGet"' "$QM_RELAY_LOG" || true)
if ((took < 2900)); then
  ((gets > gets_before)) || fail "the window showed $took ms after the opening, before its page had read the notes"
else
  echo "note: the window showed only after the fallback's delay ($took ms); the page was too slow to tell"
fi
hold ""
id=$(notes_ids | head -1)
wait_for 20 bash -c "[[ \$(xdotool getactivewindow 2>/dev/null) == $id ]]" || fail "the Notes window is not active"

# --- a note link: the page opens the note, the webview stays on its page ---------------------------------
wait_for 20 bash -c "[[ \$(grep -c '\"method\":\"noteGet\"' '$QM_RELAY_LOG') -gt $gets_before ]]" || fail "the page never opened Alpha"
starts=$(grep -c '"method":"settings"' "$QM_RELAY_LOG" || true)
eval "$(xdotool getwindowgeometry --shell "$id")"
# The link "Beta" in Alpha's reading, its first line.
xdotool mousemove $((X + 624)) $((Y + 60)) click 1
wait_for 20 grep -q '"method":"noteOpenLink"' "$QM_RELAY_LOG" || fail "clicking the note link asked no noteOpenLink"
sleep 1
[[ $(grep -c '"method":"settings"' "$QM_RELAY_LOG") == "$starts" ]] ||
  fail "the page started again after the link's click: the webview left its page"
[[ $(notes_ids) == "$id" ]] || fail "the link's click changed the windows: $(notes_ids | tr '\n' ' ')"

# --- typing lines in the editor: a list carries on, every key lands -------------------------------------
# Ctrl E makes the editor and gives it the caret in the key's own handler, and the page takes keys in
# their order: the keys typed next land in the editor with no wait.
xdotool key --clearmodifiers ctrl+e
xdotool key --clearmodifiers ctrl+End Return
xdotool type --delay 20 -- "- [ ] milk"
xdotool key Return
xdotool type --delay 20 "bread"
# The page's save, as the relay saw it: the text whole, with the list carried on.
wanted='"content":"the other note\n- [ ] milk\n- [ ] bread"'
wait_for 20 grep -qF "$wanted" "$QM_RELAY_LOG" ||
  fail "the typed lines did not arrive whole: $(grep '"method":"noteSave"' "$QM_RELAY_LOG" | tail -1)"
beta=$(inject notesList '{"query":"","filter":"all","sort":"modified"}' | jq -r '.items[] | select(.title == "Beta") | .id')

# --- a close right after typing still delivers the last save ---------------------------------------------
xdotool type --delay 20 " lastwords "
close_window "$id"
wait_for 20 notes_gone || fail "the window did not close after typing"
wait_for 10 bash -c "grep -q '\"method\":\"noteSave\".*lastwords' '$QM_RELAY_LOG'" ||
  fail "the text typed just before the close was never saved"
text=$(inject noteGet "{\"id\":\"$beta\"}" | jq -r .content)
[[ $text == *lastwords* ]] || fail "the host does not have the last typed text: $text"
stop

# The window's own cases on real windows: the ready call of another window, the fallback, the close's wait.
export QM_TEST_X11=1 NO_AT_BRIDGE=1 GTK_A11Y=none
run_cases 'NotesWindow.*'

finish
