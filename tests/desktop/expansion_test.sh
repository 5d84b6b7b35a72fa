#!/usr/bin/env bash
# Keyword expansion on X11 with the real shell and host: keywords typed into a GTK text window are
# replaced by their snippet text (a waiting keyword on its word end, another on its last key), the
# clipboard gets its text back, a BackSpace or the open drawer stops an expansion, switching the
# setting back and forth leaves no X connection behind, and typed words reach no log or file.
source "$(dirname "$0")/lib.sh"
FIX=${QM_FIXTURES:?QM_FIXTURES names the stand-ins folder}
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE
export NO_AT_BRIDGE=1 GTK_A11Y=none

# The listener needs RECORD, which Xvfb only offers when asked.
mkfifo "$WORK/displayfd"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp +extension RECORD 3>"$WORK/displayfd" >/dev/null 2>&1 &
PIDS+=($!)
XVFB_PID=$!
read -r -t 20 number <"$WORK/displayfd" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
grep -qw RECORD <<<"$(xdpyinfo)" || { fail "Xvfb offers no RECORD"; finish; }
openbox >/dev/null 2>&1 &
PIDS+=($!)

use_host_relay
touch "$QM_RELAY_LOG" "$QM_RELAY_LOG.replies" "$WORK/keys"
export HOME=$(new_home user)
data=$(data_dir_of "$HOME")
mkdir -p "$data"
host_call setSetting '{"key":"onboardingShown","value":true}' >/dev/null
save_snippet() {
  host_call saveSnippet "{\"name\":\"$1\",\"keyword\":\"$2\",\"group\":\"\",\"body\":\"$3\"}" | jq -e .id >/dev/null ||
    fail "could not save the snippet $1"
}
save_snippet brb brb "be right back"
save_snippet sig "x;sig" "Signed, Q"
host_call setSetting '{"key":"autoExpandEnabled","value":true}' >/dev/null

dbus-run-session -- "$WORK/bin/quillmoor" >"$WORK/shell.log" 2>&1 &
SHELL_PID=$!
PIDS+=($SHELL_PID)

requests() { grep -c "\"method\":\"$1\"" "$QM_RELAY_LOG" || true; }
text_now() { grep '^text ' "$WORK/keys" | tail -1 | cut -c6-; }
text_is() { [[ $(text_now) == "$1" ]]; }
clipboard_is() { [[ $(timeout 5 xclip -o -selection clipboard 2>/dev/null) == "$1" ]]; }
# clear_text: empties the window (Ctrl+A and BackSpace are resets to the engine).
clear_text() {
  xdotool key ctrl+a BackSpace
  wait_for 20 text_is "" || fail "the window did not empty: $(text_now)"
}
# within_ms MS COMMAND...: wait_for with a deadline finer than whole seconds.
within_ms() {
  local deadline=$(($(date +%s%3N) + $1))
  shift
  until "$@"; do
    (($(date +%s%3N) < deadline)) || return 1
    sleep 0.05
  done
}
type_keys() { xdotool type --delay 50 "$1"; }
# x_connections: the shell's connections to the X server (the peers of Xvfb's sockets).
x_connections() {
  local shell_pid peers
  shell_pid=$(pgrep -P "$SHELL_PID" -x quillmoor)
  peers=$(ss -xpn | awk -v p="pid=$XVFB_PID," 'index($0, p) {print $8}')
  ss -xpn | awk -v p="pid=$shell_pid," 'index($0, p) {print $6}' | grep -cxF -f <(echo "$peers") || true
}

wait_for 90 bash -c "grep -q '\"method\":\"keywords\"' '$QM_RELAY_LOG'" || { fail "the shell never loaded the keywords"; finish; }
wait_for 60 grep -q '"method":"labels"' "$QM_RELAY_LOG" || { fail "the drawer page never started"; finish; }
GDK_BACKEND=x11 /usr/bin/python3 "$FIX/key_recorder.py" "$WORK/keys" &
PIDS+=($!)
wait_for 30 grep -qx ready "$WORK/keys" || { fail "the text window never got the focus"; finish; }

# A waiting keyword expands on its word end; the word end goes too, and the clipboard comes back.
printf 'held before' | xclip -selection clipboard
wait_for 20 clipboard_is "held before" || fail "xclip did not take the clipboard"
type_keys "hi brb "
wait_for 20 text_is "hi be right back" || fail "\"hi brb \" gave: $(text_now)"
within_ms 1000 clipboard_is "held before" || fail "the clipboard was not put back within 1 s"

# A keyword that does not wait expands on its last key.
clear_text
type_keys "x;sig"
wait_for 20 text_is "Signed, Q" || fail "\"x;sig\" gave: $(text_now)"

# A BackSpace between keyword and word end expands nothing: the next keyword is the only change.
clear_text
asked=$(requests expandKeyword)
type_keys "brb"
xdotool key BackSpace space
type_keys "x;sig"
wait_for 20 text_is "br Signed, Q" || fail "brb, BackSpace, space gave: $(text_now)"
(($(requests expandKeyword) == asked + 1)) || fail "brb, BackSpace, space asked the host to expand"

# Typed into the open drawer, a keyword stays as it is and the host is not asked.
clear_text
asked=$(requests expandKeyword)
"$WORK/bin/quillmoor" open || fail "quillmoor open exited $?"
wait_for 30 bash -c '[[ -n $(drawer_id) ]]' || fail "the drawer did not open"
type_keys "x;sig"
# The first Escape may only empty the search field.
for attempt in 1 2 3; do
  xdotool key Escape
  wait_for 10 bash -c '[[ -z $(drawer_id) ]]' && break
done
[[ -z $(drawer_id) ]] || fail "the drawer did not close"
xdotool search --name '^Key recorder$' windowactivate --sync 2>/dev/null || true
type_keys "x;sig"
wait_for 20 text_is "Signed, Q" || fail "after the drawer: $(text_now)"
(($(requests expandKeyword) == asked + 1)) || fail "a keyword typed into the drawer was expanded"

# Typed words reach no log, no file of the data folder and nothing else under /tmp.
clear_text
# Made at run time, so this script (which may itself sit under /tmp) does not hold the word.
marker="zqvm$(printf %05d "$RANDOM")word"
type_keys "$marker "
wait_for 20 text_is "$marker " || fail "the marker was not typed: $(text_now)"
on=$(x_connections)
if grep -q "$marker" "$WORK/shell.log" "$QM_RELAY_LOG"; then fail "the typed word is in the shell's output or requests"; fi
if grep -rqa "$marker" "$data"; then fail "the typed word is in the data folder"; fi
if grep -rlaF "$marker" /tmp 2>/dev/null | grep -vxF "$WORK/keys" >&2; then fail "the typed word is in a file under /tmp"; fi

# Twenty switches ending off: the listener's three connections are gone and nothing expands.
for i in $(seq 10); do
  inject setSetting '{"key":"autoExpandEnabled","value":true}' >/dev/null
  inject setSetting '{"key":"autoExpandEnabled","value":false}' >/dev/null
done
# At most: a connection another job held for a moment when "on" was read may have closed since.
back_to_baseline() { (($(x_connections) <= on - 3)); }
wait_for 30 back_to_baseline || fail "X connections: $(x_connections) after switching off, $on while on"
clear_text
asked=$(requests expandKeyword)
type_keys "x;sig brb "
wait_for 20 text_is "x;sig brb " || fail "switched off, typing gave: $(text_now)"
(($(requests expandKeyword) == asked)) || fail "switched off, the host was asked to expand"

if grep -E '^\[(host|app|paste|expansion)\] ' "$WORK/shell.log" >&2; then fail "the shell logged problems"; fi
stop_shell

# An X server without RECORD: one line, expansion off, the shell goes on.
mkfifo "$WORK/displayfd2"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -extension RECORD 3>"$WORK/displayfd2" >/dev/null 2>&1 &
PIDS+=($!)
read -r -t 20 number <"$WORK/displayfd2" || { fail "the second Xvfb did not start"; finish; }
export DISPLAY=":$number"
export HOME=$(new_home norecord)
data=$(data_dir_of "$HOME")
mkdir -p "$data"
host_call setSetting '{"key":"onboardingShown","value":true}' >/dev/null
host_call setSetting '{"key":"autoExpandEnabled","value":true}' >/dev/null
dbus-run-session -- "$BIN/quillmoor" >"$HOME/shell.log" 2>&1 &
SHELL_PID=$!
PIDS+=($SHELL_PID)
said="[expansion] cannot listen for keywords: the X server has no RECORD extension"
wait_for 90 grep -qxF "$said" "$HOME/shell.log" || fail "no RECORD gave: $(grep expansion "$HOME/shell.log")"
[[ $(grep -c '^\[expansion\]' "$HOME/shell.log") == 1 ]] || fail "more than one [expansion] line"
"$BIN/quillmoor" open || fail "the shell did not answer after the failed start"
stop_shell
finish
