#!/usr/bin/env bash
# A secret copied from the Vault through the real drawer leaves no copy in the shell's memory once
# the clipboard was cleared: a captured token goes on the clipboard (Ctrl Return, the password asked
# first), another program pastes it, the drawer closes, the shell clears it after its 60 s, and then
# the shell's writable memory is read as any reader of the process could, for the whole token.
source "$(dirname "$0")/lib.sh"
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE
start_display 1280x800

user_home user
password='correct horse battery'
token=ghp_CanaryZq81vXw3LmN0pQr7StUv2WxYz4AbCdEf9GhIjKl
[[ $(host_call vaultSetUp "{\"password\":\"$password\"}" | jq -c .) == '{"ok":true}' ]] || fail "the Vault was not set up"
host_call setSetting '{"key":"vaultDetection","value":true}' >/dev/null
[[ $(host_call copied "{\"text\":\"$token\",\"source\":\"Terminal\"}" | jq -c .) == '{}' ]] || fail "the token was not vaulted"
[[ $(host_call vaultItems | jq -r '.[0].kind') == secret ]] || fail "the Vault holds no secret"

export QUILLMOOR_HOST_TRACE=$HOME/trace
dbus-run-session -- "$BIN/quillmoor" >"$WORK/shell.log" 2>&1 &
session=$!
PIDS+=($session)
wait_for 60 test -s "$data/cli.json" || { fail "the shell did not start"; finish; }
wait_for 60 grep -qx labels "$QUILLMOOR_HOST_TRACE" || fail "the drawer page never started"
shell=$(pgrep -P "$session" -f "$BIN/quillmoor" | head -1)
[[ -n $shell ]] || { fail "no shell process under the session"; finish; }

count() { grep -c "^$1\$" "$QUILLMOOR_HOST_TRACE" || true; }
more_than() { (($(count "$1") > $2)); }

xdotool mousemove 5 5
"$BIN/quillmoor" open || fail "quillmoor open exited $?"
wait_for 60 bash -c '[[ -n $(drawer_id) ]]' || fail "the drawer did not open"
xdotool windowactivate --sync "$(drawer_id)" 2>/dev/null || true
# All, Frequent, Stack, Slots, Emoji, then the Vault.
items=$(count vaultItems)
for _ in 1 2 3 4 5; do xdotool key ctrl+bracketright; done
wait_for 60 more_than vaultItems "$items" || fail "the Vault view never loaded"
uses=$(count vaultUse)
xdotool key ctrl+Return
wait_for 60 more_than vaultUse "$uses" || fail "Ctrl Return did not ask for the secret"
# The password panel is drawn once two shots of the screen in a row are the same.
settled() {
  shot "$WORK/next.png" || return 1
  if [[ -f $WORK/last.png ]] && cmp -s "$WORK/last.png" "$WORK/next.png"; then return 0; fi
  mv "$WORK/next.png" "$WORK/last.png"
  return 1
}
wait_for 30 settled || fail "the screen did not settle"
xdotool type --delay 30 "$password"
xdotool key Return
pasted() { [[ $(xclip -selection clipboard -o 2>/dev/null) == "$token" ]]; }
wait_for 30 pasted || fail "the token never reached the clipboard"
xdotool key Escape Escape
wait_for 60 bash -c '[[ -z $(drawer_id) ]]' || fail "the drawer did not close"

# Cleared 60 s after the copy: nothing left to paste.
cleared() { [[ -z $(xclip -selection clipboard -o 2>/dev/null) ]]; }
wait_for 90 cleared || fail "the token was not cleared from the clipboard"
hex() { printf %s "$1" | od -An -tx1 | tr -d ' \n'; }
left=$(/usr/bin/python3 "$QM_FIXTURES/vault_check.py" scan "$shell" "$(hex "$token")")
[[ $left == absent ]] || fail "the shell still holds the token after the clear"

finish
