#!/usr/bin/env bash
# Slot keys on X11 with the real shell and host: Ctrl+Alt+N pastes slot N into the focused entry (an
# empty slot pastes nothing), Ctrl+Alt+Shift+N saves the clipboard into slot N (a copy marked for
# password managers is never sent), keys another client holds are reported taken, mode "off" leaves
# no grab, and a label shortcut on the same keys as a slot keeps its one owner through re-registration.
source "$(dirname "$0")/lib.sh"
FIX=${QM_FIXTURES:?QM_FIXTURES names the stand-ins folder}
start_display
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE
export NO_AT_BRIDGE=1 GTK_A11Y=none

use_host_relay
touch "$QM_RELAY_LOG" "$QM_RELAY_LOG.replies" "$WORK/keys"
user_home user
host_call slotSave '{"slot":2,"text":"slot two"}' >/dev/null || fail "could not fill slot 2"
# The host refuses a label key that the slot keys use, so the label takes Ctrl+Alt+1 while they are off.
label=$(host_call createLabel '{"name":"Work"}' | jq -r .id)
host_call setSetting '{"key":"slotKeys","value":"off"}' >/dev/null
host_call setLabelHotkey "{\"id\":\"$label\",\"combo\":\"ctrl+alt+1\"}" >/dev/null || fail "could not give the label a key"
host_call setSetting '{"key":"slotKeys","value":"ctrlAlt"}' >/dev/null

# Another client holds Ctrl+Alt+3 before the shell starts.
/usr/bin/python3 "$FIX/grab_keys.py" hold ctrl+alt+3 >"$WORK/holder" &
PIDS+=($!)
wait_for 10 grep -qx held "$WORK/holder" || { fail "the other client could not grab ctrl+alt+3"; finish; }

dbus-run-session -- "$WORK/bin/quillmoor" >"$WORK/shell.log" 2>&1 &
SHELL_PID=$!
PIDS+=($SHELL_PID)

reports() { grep -c "\"method\":\"$1\"" "$QM_RELAY_LOG" || true; }
more_reports() { (($(reports "$1") > $2)); }
# last_params METHOD: the params of the last such request, compact.
last_params() { jq -c --arg m "$1" 'select(.method == $m) | .params' "$QM_RELAY_LOG" | tail -1; }
last_report() { last_params setSlotKeysActive | jq -c '{mode, altGrClash, taken}'; }
asked_slot() { jq -c 'select(.method == "slotText" and .params.slot == '"$1"')' "$QM_RELAY_LOG" | wc -l; }
label_report() { last_params setHotkeysActive | jq -c --arg a "label:$label" '.active[] | select(.action == $a) | [.combo, .problem]'; }
is_free() { /usr/bin/python3 "$FIX/grab_keys.py" free "$1"; }
slot_text() { host_call slotText "{\"slot\":$1}" | jq -c .; }
entry_is() { [[ $(grep '^text ' "$WORK/keys" | tail -1) == "text $1" ]]; }
hud_shown() { [[ -n $(xdotool search --onlyvisible --name '^Quillmoor message$' 2>/dev/null) ]]; }
no_hud() { ! hud_shown; }
slot_holds() { [[ $(slot_text "$1") == "$2" ]]; }

wait_for 90 more_reports setSlotKeysActive 0 || { cat "$WORK/shell.log" >&2; fail "no setSlotKeysActive report"; finish; }
wait_for 60 grep -q '"method":"labels"' "$QM_RELAY_LOG" || { fail "the drawer page never started"; finish; }
want='{"mode":"ctrlAlt","altGrClash":false,"taken":[1,3]}'
[[ $(last_report) == "$want" ]] || fail "the first report: $(last_report)"
[[ $(label_report) == '["ctrl+alt+1",null]' ]] || fail "the label shortcut: $(label_report)"

# A window that copies on request, then the entry the pastes land in (it takes the focus).
mkfifo "$WORK/copier.in"
/usr/bin/python3 "$FIX/copier.py" <"$WORK/copier.in" >"$WORK/copier.out" &
PIDS+=($!)
exec 5>"$WORK/copier.in"
wait_for 30 bash -c '[[ -n $(xdotool search --onlyvisible --name "^qm-copier$" 2>/dev/null) ]]' || fail "the copier did not show"
GDK_BACKEND=x11 /usr/bin/python3 "$FIX/key_recorder.py" "$WORK/keys" --entry &
PIDS+=($!)
wait_for 30 grep -qx ready "$WORK/keys" || { fail "the text entry never got the focus"; finish; }

xdotool key ctrl+alt+2
wait_for 20 entry_is "slot two" || fail "ctrl+alt+2 pasted: $(grep '^text ' "$WORK/keys" | tail -1)"

# An empty slot pastes nothing: with another text on the clipboard, slot 5 and then slot 2 leave
# only slot 2's text behind (the pastes take turns, so slot 5 has finished by then).
printf 'on the clipboard' | xclip -selection clipboard
wait_for 20 has_clip "on the clipboard" '.preview == "on the clipboard"' || fail "the copy was not stored"
xdotool key ctrl+alt+5 ctrl+alt+2
wait_for 20 entry_is "slot twoslot two" || fail "slot 5, then slot 2 left: $(grep '^text ' "$WORK/keys" | tail -1)"
[[ $(slot_text 5) == null ]] || fail "slot 5 is no longer empty"

# The save key stores the clipboard's text.
printf 'saved four' | xclip -selection clipboard
xdotool key ctrl+alt+shift+4
wait_for 20 slot_holds 4 '"saved four"' || fail "ctrl+alt+shift+4 stored: $(slot_text 4)"

# A copy marked for password managers is refused in the shell: the message shows, nothing reaches the host.
wait_for 20 no_hud || fail "the last message did not go"
echo '{"offer": {"UTF8_STRING": "hunter2-secret", "x-kde-passwordManagerHint": "secret"}}' >&5
wait_for 20 grep -qx done "$WORK/copier.out" || fail "the copier did not copy"
refused=
for attempt in 1 2 3; do
  xdotool key ctrl+alt+shift+6
  if wait_for 10 hud_shown; then refused=1; break; fi
done
[[ -n $refused ]] || fail "no message after saving a private copy"
[[ $(slot_text 6) == null ]] || fail "the private copy went into slot 6"
if grep -rq hunter2 "$QM_RELAY_LOG" "$WORK/shell.log" "$data"; then fail "the private copy left the shell"; fi

# Off: no slot key stays grabbed, and the label keeps its key.
reported=$(reports setSlotKeysActive)
inject setSetting '{"key":"slotKeys","value":"off"}' >/dev/null
wait_for 20 more_reports setSlotKeysActive "$reported" || fail "no report after switching off"
[[ $(last_report) == '{"mode":"off","altGrClash":false,"taken":[]}' ]] || fail "the report when off: $(last_report)"
for combo in ctrl+alt+2 ctrl+alt+9 ctrl+alt+shift+2 ctrl+alt+shift+9; do
  is_free "$combo" || fail "$combo is still grabbed with the slot keys off"
done
is_free ctrl+alt+1 && fail "switching the slot keys off released the label's key"

# Back on: the label still owns Ctrl+Alt+1, the slot keys report it taken, and the key opens the drawer.
reported=$(reports setSlotKeysActive)
inject setSetting '{"key":"slotKeys","value":"ctrlAlt"}' >/dev/null
wait_for 20 more_reports setSlotKeysActive "$reported" || fail "no report after switching on"
[[ $(last_report) == "$want" ]] || fail "the report when on again: $(last_report)"
asked_one=$(asked_slot 1)
xdotool key ctrl+alt+1
wait_for 20 bash -c '[[ -n $(drawer_id) ]]' || fail "ctrl+alt+1 did not run the label shortcut"
[[ $(asked_slot 1) == "$asked_one" ]] ||
  fail "ctrl+alt+1 also reached slot 1"

if grep -E '^\[(host|app|paste|slots)\] ' "$WORK/shell.log" >&2; then fail "the shell logged problems"; fi
stop_shell
finish
