#!/usr/bin/env bash
# The GNOME-on-Wayland road with the real shell and host and a stand-in extension: the stand-in
# says hello and reports copies over the command channel as the extension does, and owns
# org.gnome.Shell with the extension's Paste method, which presses keys only for the owner of the
# shell's bus name whose process holds the command channel of cli.json. Before the first hello a Paste Stack paste goes out by the X11 keys; after it the
# extension gets the shell's Paste call and refuses any other caller's, and the shell's own X11 copy
# reports are dropped; an extension gone from the bus leaves a line and no other road, and so does a
# shell whose bus name another program holds. In an X11 session the extension's copies are dropped.
source "$(dirname "$0")/lib.sh"
FIX=${QM_FIXTURES:?QM_FIXTURES names the stand-ins folder}
start_display
unset XDG_DATA_HOME APPIMAGE
# GNOME on Wayland as the shell reads it. No compositor answers on this name, so GTK falls back to
# the X display, where the windows, the clipboard and the hotkey grabs live.
export XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=qm-no-compositor
export XDG_RUNTIME_DIR=$WORK/runtime NO_AT_BRIDGE=1
mkdir -m 700 "$XDG_RUNTIME_DIR"

use_host_relay
touch "$QM_RELAY_LOG" "$WORK/paste-calls" "$WORK/keys"
export HOME=$(new_home user)
data=$(data_dir_of "$HOME")

# extension send|ask INPUT WORD...: one request as the extension sends it ("ask" waits until it ran).
extension() { /usr/bin/python3 "$FIX/gnome_connector.py" "$@"; }
paste_calls() { grep -c . "$WORK/paste-calls" || true; }
has_paste_calls() { (($(paste_calls) >= $1)); }
stack_asks() { grep -c '"method":"stackNext"' "$QM_RELAY_LOG" || true; }
clipboard_is() { [[ $(xclip -o -selection clipboard 2>/dev/null) == "$1" ]]; }
recorded() { grep -qxF -- "$1" "$WORK/keys"; }

# session_script SQUAT: the stand-in on a private bus, then the shell; with SQUAT "squat" another
# program owns the shell's bus name first. The bus address goes to $WORK/bus, the shell's pid to
# $WORK/shell.pid.
session_script() {
  cat <<SESSION
echo "\$DBUS_SESSION_BUS_ADDRESS" >"$WORK/bus"
if [[ $1 == squat ]]; then
  /usr/bin/python3 "$FIX/gnome_connector.py" squat >"$WORK/squat.out" &
  until grep -qx ready "$WORK/squat.out"; do sleep 0.1; done
fi
/usr/bin/python3 "$FIX/gnome_connector.py" bus "$WORK/paste-calls" >"$WORK/connector.out" &
echo \$! >"$WORK/connector.pid"
until grep -qx ready "$WORK/connector.out"; do sleep 0.1; done
echo \$\$ >"$WORK/shell.pid"
exec "$WORK/bin/quillmoor"
SESSION
}
session_script own >"$WORK/session.sh"
timeout -k 5 300 dbus-run-session -- bash "$WORK/session.sh" >"$WORK/shell.log" 2>&1 &
PIDS+=($!)

reported() { grep -q '"method":"setHotkeysActive"' "$QM_RELAY_LOG"; }
wait_for 90 reported && test -s "$data/cli.json" || { cat "$WORK/shell.log" >&2; fail "the shell did not start"; finish; }
PIDS+=($(cat "$WORK/connector.pid"))
grep '"method":"setHotkeysActive"' "$QM_RELAY_LOG" | tail -1 | jq -e '.params.active[] | select(.action == "stackNext") |
  .combo == "ctrl+alt+s" and .problem == null' >/dev/null || fail "stackNext is not on ctrl+alt+s"

# The window the pastes land in, holding the focus.
GDK_BACKEND=x11 /usr/bin/python3 "$FIX/key_recorder.py" "$WORK/keys" &
PIDS+=($!)
wait_for 30 recorded ready || fail "the key recorder never got the focus"

# Every stored copy joins the Paste Stack.
echo '{"id":9000000000000000001,"method":"stackCollect","params":{"on":true}}' >"$QM_RELAY_INJECT"
wait_for 20 grep -q '"collecting":true' "$QM_RELAY_LOG.replies" || fail "the stack is not collecting"

# 1. No hello yet: the shell watches X11 copies itself and pastes with X11 keys.
printf 'copied on X before the hello' | xclip -selection clipboard
wait_for 20 has_clip 'before the hello' '.preview == "copied on X before the hello"' ||
  fail "an X11 copy before the hello was not stored"
xdotool key ctrl+alt+s
wait_for 20 recorded 'text copied on X before the hello' || fail "no X11 paste before the hello: $(cat "$WORK/keys")"
(($(paste_calls) == 0)) || fail "the extension was called before its hello: $(cat "$WORK/paste-calls")"

# 2. The extension says hello and reports a copy with the focused application's id.
extension ask '' gnome-hello || fail "the hello did not reach the channel"
# From now on the extension reports the copies: the shell drops what its X11 watch sees.
printf 'copied on X after the hello' | xclip -selection clipboard
text='Grüße from GNOME ✓'
extension send "$text" gnome-copied org.gnome.TextEditor text || fail "gnome-copied did not reach the channel"
wait_for 20 has_clip 'from GNOME' ".preview == \"$text\" and .source == \"org.gnome.TextEditor\"" ||
  fail "the extension's copy was not stored with its source: $(clips 'from GNOME')"
[[ $(clips 'after the hello' | jq length) == 0 ]] || fail "an X11 copy after the hello was stored too"

# 3. A stack paste now goes to the extension: one Paste call, no arguments, the clip on the clipboard.
asks=$(stack_asks)
xdotool key ctrl+alt+s
wait_for 20 has_paste_calls 1 || fail "the extension got no Paste call"
wait_for 20 clipboard_is "$text" || fail "the clipboard holds: $(xclip -o -selection clipboard)"
(($(stack_asks) == asks + 1)) || fail "one key press asked the stack $(($(stack_asks) - asks)) times"
jq -e -s '. == [{"path": "/com/quillmoorapp/Shell", "interface": "com.quillmoorapp.Shell1", "method": "Paste",
  "signature": "()", "args": []}]' "$WORK/paste-calls" >/dev/null || fail "the extension saw: $(cat "$WORK/paste-calls")"

# Any other program on the session bus is refused, and no keys go out for it.
said=$(DBUS_SESSION_BUS_ADDRESS=$(cat "$WORK/bus") gdbus call --session --dest org.gnome.Shell \
  --object-path /com/quillmoorapp/Shell --method com.quillmoorapp.Shell1.Paste 2>&1) &&
  fail "another peer's Paste was answered: $said"
[[ $said == *org.freedesktop.DBus.Error.AccessDenied* ]] || fail "another peer's Paste got: $said"
jq -e -s 'length == 2 and .[1].refused == true' "$WORK/paste-calls" >/dev/null ||
  fail "the stand-in saw: $(cat "$WORK/paste-calls")"

# 4. A picture the extension hands over through the runtime folder is stored and its file removed.
# png FILE WIDTH: a PNG of WIDTH×5 pixels of one colour.
png() {
  /usr/bin/python3 - "$1" "$2" <<'EOF'
import struct, sys, zlib
w, h = int(sys.argv[2]), 5
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
raw = b"".join(b"\x00" + bytes([40, 120, 200]) * w for _ in range(h))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                              + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
EOF
}
png "$XDG_RUNTIME_DIR/quillmoor-gnome-123456-1.png" 7
extension send '' gnome-picture org.gnome.Loupe "$XDG_RUNTIME_DIR/quillmoor-gnome-123456-1.png" ||
  fail "gnome-picture did not reach the channel"
wait_for 20 has_clip '' '.preview == "[Image] 7x5" and .source == "org.gnome.Loupe"' ||
  fail "the handed-over picture was not stored: $(clips '' | jq -c '[.[] | {preview, source}]')"
wait_for 20 test ! -e "$XDG_RUNTIME_DIR/quillmoor-gnome-123456-1.png" || fail "the handed-over picture file was left"

# 5. The extension leaves the bus while its hello is still fresh: the paste is not sent another way.
kill "$(cat "$WORK/connector.pid")"
extension send 'the last one' gnome-copied org.gnome.TextEditor || fail "gnome-copied did not reach the channel"
wait_for 20 has_clip 'the last one' '.preview == "the last one"' || fail "the last copy was not stored"
xdotool key ctrl+alt+s
wait_for 20 grep -qxF '[paste] the GNOME extension did not answer' "$WORK/shell.log" ||
  fail "no line for the extension that did not answer"
wait_for 20 clipboard_is 'the last one' || fail "the last stack item is not on the clipboard"
recorded 'text copied on X before the hellothe last one' && fail "the failed extension paste fell back to X11 keys"

if grep -E '^\[(host|app|gnome|cli)\] ' "$WORK/shell.log" >&2; then fail "the shell logged problems"; fi

# 6. Another program holds the shell's bus name: the extension refuses the shell's paste, which
# leaves the line and takes no other road.
kill "$(cat "$WORK/shell.pid")"
wait_for 30 bash -c "! kill -0 $(cat "$WORK/shell.pid") 2>/dev/null" || fail "the first shell did not end"
rm -f "$data/cli.json" "$WORK/connector.out"
: >"$WORK/paste-calls"
hotkey_reports=$(grep -c '"method":"setHotkeysActive"' "$QM_RELAY_LOG")
session_script squat >"$WORK/session.sh"
timeout -k 5 300 dbus-run-session -- bash "$WORK/session.sh" >"$WORK/shell2.log" 2>&1 &
PIDS+=($!)
reported_again() { (($(grep -c '"method":"setHotkeysActive"' "$QM_RELAY_LOG") > hotkey_reports)); }
wait_for 90 reported_again && wait_for 30 test -s "$data/cli.json" || { cat "$WORK/shell2.log" >&2; fail "the second shell did not start"; finish; }
held="[gnome] the session bus name com.quillmoorapp.desktop is not Quillmoor's: the GNOME extension will not paste for it"
wait_for 20 grep -qxF "$held" "$WORK/shell2.log" || fail "no line for the bus name another program holds: $(cat "$WORK/shell2.log")"
echo '{"id":9000000000000000002,"method":"stackCollect","params":{"on":true}}' >"$QM_RELAY_INJECT"
wait_for 20 grep -q '"id":9000000000000000002' "$QM_RELAY_LOG.replies" || fail "the stack is not collecting again"
extension ask '' gnome-hello || fail "the hello did not reach the second shell"
extension send 'held name' gnome-copied org.gnome.TextEditor || fail "gnome-copied did not reach the second shell"
wait_for 20 has_clip 'held name' '.preview == "held name"' || fail "the copy was not stored by the second shell"
keys_before=$(wc -l <"$WORK/keys")
xdotool key ctrl+alt+s
wait_for 20 has_paste_calls 1 || fail "the extension got no Paste call from the second shell"
jq -e -s 'length == 1 and .[0].refused == true' "$WORK/paste-calls" >/dev/null ||
  fail "the stand-in saw: $(cat "$WORK/paste-calls")"
wait_for 20 grep -qxF '[paste] the GNOME extension did not answer' "$WORK/shell2.log" ||
  fail "no line for the refused paste"
# The hotkey's own modifiers reach the window; a paste would add v and the clip's text.
if tail -n "+$((keys_before + 1))" "$WORK/keys" | grep -Eq '^(press v|text)'; then
  fail "the refused paste went out as X11 keys: $(tail -n "+$((keys_before + 1))" "$WORK/keys")"
fi

# 7. On X11 the shell's own watch sees every copy: the extension's reports are dropped, and a picture
# it hands over is removed unread.
kill "$(cat "$WORK/shell.pid")"
wait_for 30 bash -c "! kill -0 $(cat "$WORK/shell.pid") 2>/dev/null" || fail "the second shell did not end"
rm -f "$data/cli.json" "$WORK/connector.out"
hotkey_reports=$(grep -c '"method":"setHotkeysActive"' "$QM_RELAY_LOG")
session_script own >"$WORK/session.sh"
XDG_SESSION_TYPE=x11 timeout -k 5 300 dbus-run-session -- bash "$WORK/session.sh" >"$WORK/shell3.log" 2>&1 &
PIDS+=($!)
wait_for 90 reported_again && wait_for 30 test -s "$data/cli.json" || { cat "$WORK/shell3.log" >&2; fail "the X11 shell did not start"; finish; }
png "$XDG_RUNTIME_DIR/quillmoor-gnome-654321-1.png" 9
extension ask '' gnome-hello || fail "the hello did not reach the X11 shell"
extension ask 'reported twice on X11' gnome-copied org.gnome.TextEditor text || fail "gnome-copied did not reach the X11 shell"
extension ask '' gnome-picture org.gnome.Loupe "$XDG_RUNTIME_DIR/quillmoor-gnome-654321-1.png" ||
  fail "gnome-picture did not reach the X11 shell"
[[ ! -e $XDG_RUNTIME_DIR/quillmoor-gnome-654321-1.png ]] || fail "the X11 shell left the handed-over picture"
# Stored after whatever came before it: by then a report taken would be stored too.
printf 'seen by the X11 watch' | xclip -selection clipboard
wait_for 20 has_clip 'seen by the X11 watch' 'true' || fail "the X11 watch stored no copy"
[[ $(clips 'reported twice' | jq length) == 0 ]] || fail "the X11 shell stored the extension's copy"
[[ $(clips '' | jq '[.[] | select(.preview == "[Image] 9x5")] | length') == 0 ]] || fail "the X11 shell stored the picture"
finish
