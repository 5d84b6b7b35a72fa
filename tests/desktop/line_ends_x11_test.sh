#!/usr/bin/env bash
# Copies keep their line ends (X11, the real shell and host): a multi-line text with LF and one with
# CR LF, copied from a real GTK 3 window (Gtk.Clipboard.set_text), from xclip and from a Qt program
# (CopyQ), are each stored once and byte for byte as the application held them. GTK 3 answers
# text/plain;charset=utf-8 and text/plain with every LF made CR LF; its UTF8_STRING is the text itself.
# Picking a multi-line clip from the drawer (Return, Ctrl+Return, Peek's Copy) puts it on the
# clipboard through GTK 3 too: that write never comes back as a new clip, and changes no count.
source "$(dirname "$0")/lib.sh"
FIX=${QM_FIXTURES:?QM_FIXTURES names tests/fixtures}
start_display
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE

user_home user 'layoutMode="rows"'
export QUILLMOOR_HOST_TRACE=$HOME/trace
: >"$QUILLMOOR_HOST_TRACE"

# The shell in a session bus of its own, whose accessibility bus the Peek step reads the drawer through.
dbus-run-session -- bash -c 'echo "$DBUS_SESSION_BUS_ADDRESS" >"$0"; exec "$1"' "$WORK/bus" "$BIN/quillmoor" \
  >"$WORK/shell.log" 2>&1 &
SHELL_PID=$!
PIDS+=($SHELL_PID)
wait_for 60 test -s "$WORK/bus" || { fail "the session bus did not start"; finish; }
wait_for 60 test -s "$data/cli.json" || { cat "$WORK/shell.log" >&2; fail "the shell did not start"; finish; }
wait_for 60 grep -qx page "$QUILLMOOR_HOST_TRACE" || fail "the drawer page never loaded its clips"

# The copying application: a GTK 3 window with a known class that holds the focus.
mkfifo "$WORK/copier-in"
exec 7<>"$WORK/copier-in"
GDK_BACKEND=x11 /usr/bin/python3 "$FIX/copier.py" <&7 >"$WORK/copier-out" 2>"$WORK/copier-err" &
PIDS+=($!)
active_is_copier() { [[ $(xdotool getactivewindow getwindowname 2>/dev/null) == qm-copier ]]; }
wait_for 30 active_is_copier || fail "the copier window never became active"
copier_done() { (($(grep -c done "$WORK/copier-out") > $1)); }
copier_do() {
  local before
  before=$(grep -c done "$WORK/copier-out" || true)
  echo "$1" >&7
  wait_for 60 copier_done "$before"
}

gtk_lf=$'gtkunix one\ntwo\nthree'
gtk_crlf=$'gtkdos one\r\ntwo\r\nthree\r\n'
xclip_lf=$'xclipunix one\ntwo\nthree'
xclip_crlf=$'xclipdos one\r\ntwo\r\nthree'
qt_lf=$'qtunix one\ntwo\nthree'
qt_crlf=$'qtdos one\r\ntwo\r\nthree'

# 1. A GTK 3 window's copies.
copier_do "$(jq -cn --arg t "$gtk_lf" '{set_text: $t}')" || fail "the copier did not copy"
expect_stored gtkunix "$gtk_lf" "a GTK 3 text with LF"
copier_do "$(jq -cn --arg t "$gtk_crlf" '{set_text: $t}')" || fail "the copier did not copy"
expect_stored gtkdos "$gtk_crlf" "a GTK 3 text with CR LF"

# 2. xclip's (UTF8_STRING alone).
printf %s "$xclip_lf" | xclip -selection clipboard
expect_stored xclipunix "$xclip_lf" "an xclip text with LF"
printf %s "$xclip_crlf" | xclip -selection clipboard
expect_stored xclipdos "$xclip_crlf" "an xclip text with CR LF"

# 3. A Qt program's: CopyQ (Qt 5) offers text/plain, UTF8_STRING, STRING and TEXT, each as it holds the
# text. Its server watches the clipboard too.
mkdir -p -m 700 "$WORK/copyq" "$WORK/copyq/runtime"
if copyq_start "$WORK/copyq" XDG_RUNTIME_DIR="$WORK/copyq/runtime" QT_QPA_PLATFORM=xcb; then
  printf %s "$qt_lf" | copyq copy - >/dev/null
  expect_stored qtunix "$qt_lf" "a Qt text with LF"
  printf %s "$qt_crlf" | copyq copy - >/dev/null
  expect_stored qtdos "$qt_crlf" "a Qt text with CR LF"
else
  fail "CopyQ's server did not start"
fi
copyq_stop

# 4. Picks of a multi-line clip from the drawer. A marker copied after each pick reaches the host after
# the pick's own write came back (reports keep their order), so that write had its chance to count as
# a copy. Markers are newer than the picked clip: it is one row further down for each pick before.
picked=$'pickme one\ntwo\nthree\nfour\nfive'
printf %s "$picked" | xclip -selection clipboard
expect_stored pickme "$picked" "the clip to pick"
count() { clips '' | jq length; }
pages() { grep -cx page "$QUILLMOOR_HOST_TRACE" || true; }
more_pages() { (($(pages) > $1)); }
base=$(count)
marker=0
settled() {
  marker=$((marker + 1))
  local loaded
  loaded=$(pages)
  printf 'marker%s' "$marker" | xclip -selection clipboard
  wait_for 20 has_clip "marker$marker" ".preview == \"marker$marker\"" || fail "$1: the marker was not stored"
  [[ $(count) == $((base + marker)) ]] || fail "$1: the pick's own write was taken as a copy: $(clips '' | jq -c '[.[].preview]')"
  stored_once pickme "$picked" || fail "$1: the picked clip is now $(clip_texts pickme | tr '\n' ' ')"
  has_clip pickme '(.preview | startswith("pickme")) and .copyCount == 1' || fail "$1: the picked clip was counted as copied again"
  # The hidden page loads the clips again after the marker, before the next pick opens it.
  wait_for 20 more_pages "$loaded" || fail "$1: the page did not load again after the marker"
}

RECORDER_PID=
active_is() { [[ $(xdotool getactivewindow 2>/dev/null) == "$1" ]]; }
hidden() { [[ -z $(drawer_id) ]]; }
# open_drawer: a fresh text view with the focus, then Ctrl+Alt+V; waits until the drawer has the focus.
open_drawer() {
  KEYS=$WORK/keys-$RANDOM
  touch "$KEYS"
  [[ -n $RECORDER_PID ]] && kill "$RECORDER_PID" 2>/dev/null
  GDK_BACKEND=x11 /usr/bin/python3 "$FIX/key_recorder.py" "$KEYS" &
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
on_clipboard() { [[ $(xclip -selection clipboard -o -t UTF8_STRING 2>/dev/null; echo .) == "$picked." ]]; }

# Return pastes it into the window the drawer was opened from.
open_drawer && {
  xdotool key Return
  wait_for 20 hidden || fail "Return: the drawer did not hide"
  wait_for 20 grep -qxF "text ${picked//$'\n'/\\n}" "$KEYS" || fail "Return: the recorder holds $(grep '^text ' "$KEYS" | tail -1)"
  on_clipboard || fail "Return: the clipboard does not hold the clip as it is"
  settled Return
}

# Ctrl+Return copies it.
open_drawer && {
  xdotool key Down ctrl+Return
  wait_for 20 on_clipboard || fail "Ctrl+Return: the clipboard does not hold the clip as it is"
  xdotool key Escape
  wait_for 20 hidden || fail "Esc did not hide the drawer"
  settled Ctrl+Return
}

# Peek (Ctrl+Y) and its Copy button.
accessible() { DBUS_SESSION_BUS_ADDRESS=$(<"$WORK/bus") /usr/bin/python3 "$FIX/accessible.py" "$@"; }
open_drawer && {
  xdotool key Down Down ctrl+y
  if wait_for 20 accessible find "Copy" "push button"; then
    read -r x y w h < <(accessible extents "Copy" "push button")
    xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
    wait_for 20 on_clipboard || fail "Peek's Copy: the clipboard does not hold the clip as it is"
    xdotool key Escape
    settled "Peek's Copy"
  else
    fail "Peek shows no Copy button"
  fi
  xdotool key Escape
}
[[ -n $RECORDER_PID ]] && kill "$RECORDER_PID" 2>/dev/null

if grep -E '^\[(host|app|drawer|paste|clipboard)\] ' "$WORK/shell.log" >&2; then fail "the shell logged problems"; fi
stop_shell
finish
