#!/usr/bin/env bash
# Copies on a data-control Wayland compositor (sway, headless) reach the real host without a
# source, and what was on the clipboard when the shell started is never stored.
source "$(dirname "$0")/lib.sh"
FIXTURES=${QM_FIXTURES:?QM_FIXTURES names tests/fixtures}
unset DISPLAY XDG_DATA_HOME APPIMAGE

# sway refuses to run as root: it runs as nobody, with a runtime folder of its own that root
# clients (the shell, wl-copy) reach too.
runtime="$WORK/runtime"
mkdir -p "$runtime"
chown 65534:65534 "$runtime"
chmod 700 "$runtime"
printf 'xwayland disable\n' >"$WORK/sway.conf"
chmod 644 "$WORK/sway.conf"
chmod 755 "$WORK"
setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH="$PATH" XDG_RUNTIME_DIR="$runtime" \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 sway -c "$WORK/sway.conf" >"$WORK/sway.log" 2>&1 &
PIDS+=($!)
export XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=wayland-1 XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway
wait_for 30 test -S "$runtime/wayland-1" || { cat "$WORK/sway.log" >&2; fail "sway did not start"; finish; }

home=$(new_home user)
export HOME=$home
data=$(data_dir_of "$home")
host_call() { /usr/bin/python3 "$FIXTURES/host_call.py" "$BIN/quillmoor-host" "$data" "$@"; }
clips() { host_call page "{\"query\":\"$1\",\"limit\":500}"; }
has_clip() { clips "$1" | jq -e "any(.[]; $2)" >/dev/null; }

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
