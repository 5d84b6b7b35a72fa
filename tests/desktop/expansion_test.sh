#!/usr/bin/env bash
# Keyword expansion on X11 with the real shell and host: keywords typed into a GTK text window are
# replaced by their snippet text (a waiting keyword on its word end, another on its last key, a
# Cyrillic one on either layout), the clipboard gets its text back, a BackSpace, the open drawer or a
# key typed before a late answer stops an expansion, a concealed copy never fills {clipboard}, a
# snippet with fields pastes from the drawer's fill-in, switching the setting back and forth leaves no
# X connection behind, and typed words reach no log or file.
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
user_home user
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
# A password manager's window, for the concealed copy below; shown first so the recorder keeps the focus.
mkfifo "$WORK/copier.in"
GDK_BACKEND=x11 /usr/bin/python3 "$FIX/copier.py" <"$WORK/copier.in" >"$WORK/copier.out" &
PIDS+=($!)
exec 5>"$WORK/copier.in"
wait_for 30 bash -c '[[ -n $(xdotool search --onlyvisible --name "^qm-copier$" 2>/dev/null) ]]' || fail "the copier did not show"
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

# Snippets saved while the shell runs reach it by push.
save_live() {
  inject saveSnippet "{\"name\":\"$1\",\"keyword\":\"$2\",\"group\":\"\",\"body\":\"$3\"}" >/dev/null ||
    fail "could not save the snippet $1"
}
keywords_asked=$(requests keywords)
save_live privet "прв" "Привет!"
save_live clip "x;clp" "got:{clipboard}."
save_live greet "x;gr" "Dear {Name=Sam}"
wait_for 20 bash -c "(( \$(grep -c '\"method\":\"keywords\"' '$QM_RELAY_LOG') >= $keywords_asked + 3 ))" ||
  fail "the shell did not reload the keywords"

# A Cyrillic keyword, with Russian the first layout and with it the second one, locked.
lock_group() {
  /usr/bin/python3 -c 'import ctypes, sys
x = ctypes.CDLL("libX11.so.6"); x.XOpenDisplay.restype = ctypes.c_void_p
d = ctypes.c_void_p(x.XOpenDisplay(None)); x.XkbLockGroup(d, 0x100, int(sys.argv[1])); x.XCloseDisplay(d)' "$1"
}
# locked_group: the XKB group now locked (0 is the first).
locked_group() {
  /usr/bin/python3 -c 'import ctypes
class State(ctypes.Structure):
    _fields_ = [("group", ctypes.c_ubyte), ("locked_group", ctypes.c_ubyte)] + [("rest%d" % i, ctypes.c_ubyte) for i in range(30)]
x = ctypes.CDLL("libX11.so.6"); x.XOpenDisplay.restype = ctypes.c_void_p
d = ctypes.c_void_p(x.XOpenDisplay(None)); s = State(); x.XkbGetState(d, 0x100, ctypes.byref(s)); print(s.locked_group)'
}
maps_a_to() { [[ $(xmodmap -pke | grep -E '^keycode +38 =') == "keycode  38 = $1" ]]; }
# expands_to TYPED TEXT: the listener rereads a keyboard mapping only once it is 5 s old, so the first
# words after a layout change may still be read with the old one: typed again until the deadline.
# Each layout follows one under which the keyword's keys read as other letters.
settled_as() { text_is "$1" || text_is "$2"; }
expands_to() {
  clear_text
  type_keys "$1"
  wait_for 10 settled_as "$2" "$1"
  text_is "$2"
}
for layouts in "us,ru 1" "ru,us 0"; do
  read -r layout group <<<"$layouts"
  setxkbmap -layout "$layout" && lock_group "$group"
  # The server really maps the keys that way (with no client connected Xvfb would reset it).
  if [[ $layout == ru,us ]]; then wanted="Cyrillic_ef Cyrillic_EF a A"; else wanted="a A Cyrillic_ef Cyrillic_EF"; fi
  wait_for 10 maps_a_to "$wanted" || fail "setxkbmap $layout: $(xmodmap -pke | grep -E '^keycode +38 =')"
  [[ $(locked_group) == "$group" ]] || fail "setxkbmap $layout: group $(locked_group) locked, not $group"
  wait_for 40 expands_to "прв " "Привет!" || fail "\"прв \" with $layout, group $group locked gave: $(text_now)"
done
setxkbmap -layout us && lock_group 0
wait_for 40 expands_to "x;sig" "Signed, Q" || fail "back on us: $(text_now)"

# A keyword typed as soon as an expansion shows counts: the listener skips only our own keys.
clear_text
type_keys "x;sig"
wait_for 20 text_is "Signed, Q" || fail "x;sig gave: $(text_now)"
type_keys " x;sig"
wait_for 20 text_is "Signed, Q Signed, Q" || fail "a keyword typed right after an expansion gave: $(text_now)"

# The host answers late and a key comes meanwhile: the erase count no longer fits, nothing is erased
# or pasted.
clear_text
asked=$(requests expandKeyword)
echo "expandKeyword=2" >"$WORK/hold"
type_keys "brb "
wait_for 20 bash -c "(( \$(grep -c '\"method\":\"expandKeyword\"' '$QM_RELAY_LOG') > $asked ))" ||
  fail "the late keyword was not sent to the host"
rm "$WORK/hold"
type_keys "xyz"
wait_for 10 text_is "brb xyz" || fail "typed while the host thinks: $(text_now)"
[[ ! -s $QM_RELAY_LOG.held ]] || fail "the held answer came before the keys: this machine was too slow to tell"
wait_for 20 test -s "$QM_RELAY_LOG.held" || fail "the relay never answered"
# A later expansion goes after anything the late answer could have started.
type_keys " x;sig"
wait_for 20 text_is "brb xyz Signed, Q" || fail "a late answer after a key gave: $(text_now)"

# A concealed copy never reaches a snippet, the data folder or the logs.
secret="hunter2-$(printf %05d "$RANDOM")vault"
echo "{\"offer\": {\"UTF8_STRING\": \"$secret\", \"x-kde-passwordManagerHint\": \"secret\"}}" >&5
wait_for 20 clipboard_is "$secret" || fail "the copier did not take the clipboard"
clear_text
type_keys "x;clp"
wait_for 20 text_is "got:." || fail "\"x;clp\" over a concealed copy gave: $(text_now)"
if grep -qF "$secret" "$WORK/shell.log" "$QM_RELAY_LOG"; then fail "the concealed text is in the shell's output or requests"; fi
if grep -rqaF "$secret" "$data"; then fail "the concealed text is in the data folder"; fi

# A snippet with fields opens the drawer on its fill-in; Ctrl+Return pastes with the same erase.
clear_text
type_keys "hi x;gr"
wait_for 30 bash -c '[[ -n $(drawer_id) ]]' || fail "\"x;gr\" did not open the drawer"
wait_for 20 bash -c "grep -q '\"method\":\"expandSnippet\"' '$QM_RELAY_LOG'" || fail "the fill-in did not start"
wait_for 20 bash -c '[[ $(xdotool getactivewindow 2>/dev/null) == $(drawer_id) ]]' || fail "the fill-in has no focus"
xdotool key ctrl+Return
wait_for 20 text_is "hi Dear Sam" || fail "the fill-in pasted: $(text_now)"
[[ -z $(drawer_id) ]] || fail "the drawer stayed open after the fill-in"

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
user_home norecord autoExpandEnabled=true
dbus-run-session -- "$BIN/quillmoor" >"$HOME/shell.log" 2>&1 &
SHELL_PID=$!
PIDS+=($SHELL_PID)
said="[expansion] cannot listen for keywords: the X server has no RECORD extension"
wait_for 90 grep -qxF "$said" "$HOME/shell.log" || fail "no RECORD gave: $(grep expansion "$HOME/shell.log")"
[[ $(grep -c '^\[expansion\]' "$HOME/shell.log") == 1 ]] || fail "more than one [expansion] line"
"$BIN/quillmoor" open || fail "the shell did not answer after the failed start"
stop_shell
finish
