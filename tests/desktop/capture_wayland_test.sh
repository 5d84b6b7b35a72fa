#!/usr/bin/env bash
# Copies on a data-control Wayland compositor (sway, headless) reach the real host without a
# source, and what was on the clipboard when the shell started is never stored. Multi-line texts with
# LF and with CR LF are stored once and byte for byte as the application held them, from wl-copy, a
# GTK 3 window and a Qt program (CopyQ).
source "$(dirname "$0")/lib.sh"
FIXTURES=${QM_FIXTURES:?QM_FIXTURES names tests/fixtures}
unset DISPLAY XDG_DATA_HOME APPIMAGE

start_sway 'xwayland disable'
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway

home=$(new_home user)
export HOME=$home
data=$(data_dir_of "$home")

wl-copy "present at start"
dbus-run-session -- "$BIN/quillmoor" >"$WORK/shell.log" 2>&1 &
PIDS+=($!)
wait_for 60 test -s "$data/cli.json" || { cat "$WORK/shell.log" >&2; fail "the shell did not start"; finish; }

# The watch starts a moment after the command channel; copy until a copy arrives.
probe=0
probe_arrived() {
  probe=$((probe + 1))
  wl-copy "probe $probe"
  has_clip probe '.preview | startswith("probe ")'
}
wait_for 60 probe_arrived || fail "no wl-copy copy ever arrived"

wl-copy "wayland words"
wait_for 20 has_clip wayland '.preview == "wayland words"' || fail "the wl-copy copy never became a clip"
has_clip wayland '.preview == "wayland words" and .source == ""' || fail "a Wayland copy has a source: $(clips wayland)"
[[ $(clips present | jq length) == 0 ]] || fail "the selection present at start was stored"

# Line ends. What each offers: wl-copy text/plain, text/plain;charset=utf-8, TEXT, STRING and
# UTF8_STRING, all as held; GTK 3 text/plain;charset=utf-8, UTF8_STRING, COMPOUND_TEXT, TEXT,
# text/plain and STRING, where text/plain, TEXT and STRING have every CR LF made LF; CopyQ (Qt 5)
# text/plain and text/plain;charset=utf-8, as held.
for text in $'wlunix one\ntwo\nthree' $'wldos one\r\ntwo\r\nthree\r\n'; do
  printf %s "$text" | wl-copy
  expect_stored "${text%% *}" "$text" "wl-copy's ${text%% *}"
done

# A GTK 3 window copies once it has the keyboard focus, which needs a keyboard on the seat.
wtype -s 600000 &
PIDS+=($!)
mkfifo "$WORK/copier-in"
exec 7<>"$WORK/copier-in"
GDK_BACKEND=wayland /usr/bin/python3 "$FIXTURES/copier.py" <&7 >"$WORK/copier-out" 2>"$WORK/copier-err" &
PIDS+=($!)
wait_for 30 grep -qx focused "$WORK/copier-out" || fail "the GTK 3 window never had the focus"
copier_done() { (($(grep -c done "$WORK/copier-out") > $1)); }
for text in $'gtkunix one\ntwo\nthree' $'gtkdos one\r\ntwo\r\nthree' $'gtkmixed one\r\ntwo\nthree\r\n'; do
  done_before=$(grep -c done "$WORK/copier-out" || true)
  jq -cn --arg t "$text" '{set_text: $t}' >&7
  wait_for 30 copier_done "$done_before" || fail "the GTK 3 window did not copy"
  expect_stored "${text%% *}" "$text" "the GTK 3 window's ${text%% *}"
done

# Of the text types an offer holds, the one every road reads first: UTF8_STRING, which GTK 3 answers
# with the text itself on X11 too.
jq -cn '{offer: {"text/plain;charset=utf-8": "preferred no", "UTF8_STRING": "preferred yes"}}' >&7
wait_for 20 has_clip preferred '.preview | startswith("preferred")' || fail "the offer of two types never arrived"
[[ $(clips preferred | jq -c '[.[].preview]') == '["preferred yes"]' ]] ||
  fail "of two text types the one read was not UTF8_STRING: $(clips preferred | jq -c '[.[].preview]')"

# CopyQ on Qt's Wayland platform, in the compositor's runtime folder.
if copyq_start "$WORK/copyq" QT_QPA_PLATFORM=wayland; then
  for text in $'qtunix one\ntwo\nthree' $'qtdos one\r\ntwo\r\nthree'; do
    printf %s "$text" | copyq copy - >/dev/null
    expect_stored "${text%% *}" "$text" "CopyQ's ${text%% *}"
  done
else
  fail "CopyQ's server did not start"
fi
copyq_stop

if grep -E '^\[(clipboard|wayland|pictures|host|app)\] ' "$WORK/shell.log" >&2; then fail "the shell logged problems"; fi
finish
