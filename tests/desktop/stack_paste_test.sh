#!/usr/bin/env bash
# Paste Stack shortcuts pressed in quick succession on X11, with the real shell and host: each press
# pastes the next item once, in order, into a text entry, and no item is lost on the way.
source "$(dirname "$0")/lib.sh"
FIX=${QM_FIXTURES:?QM_FIXTURES names the stand-ins folder}
start_display
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE
export NO_AT_BRIDGE=1 GTK_A11Y=none

use_host_relay
touch "$QM_RELAY_LOG" "$WORK/keys"
export HOME=$(new_home user)
data=$(data_dir_of "$HOME")
dbus-run-session -- "$WORK/bin/quillmoor" >"$WORK/shell.log" 2>&1 &
PIDS+=($!)

reported() { grep -q '"method":"setHotkeysActive"' "$QM_RELAY_LOG"; }
wait_for 90 reported || { cat "$WORK/shell.log" >&2; fail "the shell did not start"; finish; }

# stack_is TEXT...: the stack holds exactly these items, next to paste first.
stack_is() { host_call stack '{}' | jq -e --args '[.items[].text] == $ARGS.positional' "$@" >/dev/null; }
entry_is() { [[ $(grep '^text ' "$WORK/keys" | tail -1) == "text $1" ]]; }

echo '{"id":9000000000000000001,"method":"stackCollect","params":{"on":true}}' >"$QM_RELAY_INJECT"
wait_for 20 grep -q '"collecting":true' "$QM_RELAY_LOG.replies" || fail "the stack is not collecting"
printf 'stack-one ' | xclip -selection clipboard
wait_for 20 stack_is 'stack-one ' || fail "the first copy did not join the stack"
printf 'stack-two ' | xclip -selection clipboard
wait_for 20 stack_is 'stack-two ' 'stack-one ' || fail "the second copy did not join the stack"
printf 'stack-three ' | xclip -selection clipboard
wait_for 20 stack_is 'stack-three ' 'stack-two ' 'stack-one ' || fail "the third copy did not join the stack"

GDK_BACKEND=x11 /usr/bin/python3 "$FIX/key_recorder.py" "$WORK/keys" --entry &
PIDS+=($!)
wait_for 30 grep -qx ready "$WORK/keys" || { fail "the text entry never got the focus"; finish; }

# Two presses 20 ms apart: the second item must not reach the clipboard before the first is pasted.
xdotool key --delay 20 ctrl+alt+s ctrl+alt+s
wait_for 20 stack_is 'stack-one ' || fail "the stack after two pastes: $(host_call stack '{}' | jq -c '[.items[].text]')"
wait_for 20 entry_is 'stack-three stack-two ' ||
  fail "the entry holds: $(grep '^text ' "$WORK/keys" | tail -1); it saw: $(grep -v -x -e ready -e shown "$WORK/keys" | paste -sd '|')"
if grep -E '^\[(host|app|paste|stack)\] ' "$WORK/shell.log" >&2; then fail "the shell logged problems"; fi
finish
