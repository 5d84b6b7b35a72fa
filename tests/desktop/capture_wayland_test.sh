#!/usr/bin/env bash
# Copies on a data-control Wayland compositor (sway, headless) reach the real host without a
# source, and what was on the clipboard when the shell started is never stored.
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

if grep -E '^\[(clipboard|wayland|pictures|host|app)\] ' "$WORK/shell.log" >&2; then fail "the shell logged problems"; fi
finish
