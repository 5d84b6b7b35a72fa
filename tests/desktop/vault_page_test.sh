#!/usr/bin/env bash
# The Vault tab in the real drawer window with the real host: locked with a card, a Ctrl Return on
# the card asks for the password and then puts the number on the clipboard, the banner turns
# Unlocked, and the card's panel shows it; the drawer's next opening starts locked again. Shots of
# each step are kept in $QM_SHOTS_DIR when it is set.
source "$(dirname "$0")/lib.sh"
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE
start_display 1600x900

user_home user
password='correct horse battery'
[[ $(host_call vaultSetUp "{\"password\":\"$password\"}" | jq -c .) == '{"ok":true}' ]] || fail "the Vault was not set up"
grace=$(host_call vaultStatus | jq '[.graceChoices[] | select(. >= 60)] | min')
host_call vaultSettings "{\"graceSeconds\":$grace}" >/dev/null
host_call vaultSaveCard '{"label":"Personal","name":"Ada Lovelace","number":"4111111111111111","expiry":"12/30","cvv":"123","notes":""}' |
  jq -e .id >/dev/null || fail "the card was not saved"

export QUILLMOOR_HOST_TRACE=$HOME/trace
dbus-run-session -- "$BIN/quillmoor" >"$WORK/shell.log" 2>&1 &
PIDS+=($!)
wait_for 60 test -s "$data/cli.json" || { fail "the shell did not start"; finish; }
wait_for 60 grep -qx labels "$QUILLMOOR_HOST_TRACE" || fail "the drawer page never started"

count() { grep -c "^$1\$" "$QUILLMOOR_HOST_TRACE" || true; }
more_than() { (($(count "$1") > $2)); }
# stable_shot NAME: the screen once two shots in a row are the same (the drawing has settled).
stable_shot() {
  local file=$WORK/$1.png
  settled() {
    shot "$WORK/next.png" || return 1
    if [[ -f $file ]] && cmp -s "$file" "$WORK/next.png"; then return 0; fi
    mv "$WORK/next.png" "$file"
    return 1
  }
  rm -f "$file"
  wait_for 30 settled || fail "$1: the screen did not settle"
  if [[ -n ${QM_SHOTS_DIR:-} ]]; then
    mkdir -p "$QM_SHOTS_DIR"
    cp "$file" "$QM_SHOTS_DIR/vault-$1.png"
  fi
}

xdotool mousemove 5 5
"$BIN/quillmoor" open || fail "quillmoor open exited $?"
wait_for 20 bash -c '[[ -n $(drawer_id) ]]' || fail "the drawer did not open"
drawer=$(drawer_id)
xdotool windowactivate --sync "$drawer" 2>/dev/null || true
# All, Frequent, Stack, Slots, Emoji, then the Vault.
items=$(count vaultItems)
for _ in 1 2 3 4 5; do xdotool key ctrl+bracketright; done
wait_for 20 more_than vaultItems "$items" || fail "the Vault view never loaded"
stable_shot locked

# Ctrl Return copies the selected card: locked, so the password panel opens first.
uses=$(count vaultUse)
xdotool key ctrl+Return
wait_for 20 more_than vaultUse "$uses" || fail "Ctrl Return did not ask for the card"
stable_shot password
printf 'a wrong clipboard' | xclip -selection clipboard
xdotool type --delay 30 "$password"
xdotool key Return
wait_for 30 more_than vaultUse $((uses + 1)) || fail "the copy was not tried again after the password"
number() { [[ $(xclip -selection clipboard -o 2>/dev/null | tr -cd 0-9) == 4111111111111111 ]]; }
wait_for 20 number || fail "the clipboard holds $(xclip -selection clipboard -o 2>/dev/null | wc -c) bytes, not the number"
xclip -selection clipboard -o -t TARGETS | grep -qx x-kde-passwordManagerHint || fail "the number is not marked for clipboard histories"
wait_for 20 more_than vaultItems $((items + 1)) || fail "the view did not reload after the unlock"
stable_shot unlocked

# The card's panel, from its context menu: the last row-sized box down the drawer, three quarters
# across (clear of the headings' words, the toast and the row's buttons).
eval "$(xdotool getwindowgeometry --shell "$drawer")"
row_y=$(/usr/bin/python3 - "$WORK/unlocked.png" $((X + WIDTH * 3 / 4)) "$Y" "$HEIGHT" <<'PY'
import sys, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
path, x, top, height = sys.argv[1], *map(int, sys.argv[2:])
p = GdkPixbuf.Pixbuf.new_from_file(path)
data, stride, n = p.get_pixels(), p.get_rowstride(), p.get_n_channels()
px = lambda y: data[y * stride + x * n: y * stride + x * n + 3]
runs, start, ground = [], None, px(top + height - 2)
for y in range(top, top + height):
    away = max(abs(a - b) for a, b in zip(px(y), ground)) > 3
    if away and start is None:
        start = y
    elif not away and start is not None:
        runs.append((start, y))
        start = None
rows = [(a + b) // 2 for a, b in runs if 36 <= b - a <= 100]  # a selected row glows beyond its edge
print(rows[-1] if rows else "")
PY
)
[[ -n $row_y ]] || fail "no card row found on the screen"
cards=$(count vaultCard)
xdotool mousemove $((X + WIDTH * 3 / 4)) "$row_y" click 3
# Paste number, Copy number, Copy CVV, Show card.
xdotool key Down Down Down Return
wait_for 20 more_than vaultCard "$cards" || fail "Show card did not ask for the card"
stable_shot card

# Esc closes the panel, a second Esc the drawer; the next opening starts locked.
xdotool key Escape
xdotool key Escape
wait_for 20 bash -c '[[ -z $(drawer_id) ]]' || fail "the drawer did not close"
locks=$(count vaultLock)
"$BIN/quillmoor" open
wait_for 20 more_than vaultLock "$locks" || fail "the opening did not lock the Vault"

finish
