#!/usr/bin/env bash
# The README's sway key line, exactly as written, under sway (headless): its key starts Quillmoor
# when nothing runs yet, and the drawer that opens is the layer-shell panel on the bottom edge, not a
# window sway tiles. sway runs the line's command itself, as nobody, with sway's own environment.
source "$(dirname "$0")/lib.sh"
FIX=${QM_FIXTURES:?QM_FIXTURES names the stand-ins folder}
unset DISPLAY XDG_DATA_HOME XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE

README=$FIX/../../README.md
line=$(sed -nE 's/^ *(bindsym .*quillmoor open.*)$/\1/p' "$README" | head -1)
[[ -n $line ]] || { fail "the README has no bindsym line for quillmoor open"; finish; }
if [[ ! -e /usr/lib/x86_64-linux-gnu/libgtk-layer-shell.so.0 ]] || ! command -v wtype grim >/dev/null; then
  echo "libgtk-layer-shell0, wtype or grim is missing (scripts/deps.sh installs them)" >&2
  exit 1
fi

# What sway finds as `quillmoor` on its PATH, and a HOME of nobody's own whose welcome is done.
mkdir -p "$WORK/bin"
cp "$BIN/quillmoor" "$BIN/quillmoor-shell.so" "$BIN/quillmoor-host" "$WORK/bin/"
home=$(new_home nobody)
data=$(data_dir_of "$home")
mkdir -p "$data"
host_call setSetting '{"key":"onboardingShown","value":true}' >/dev/null || fail "could not prepare the data folder"
chown -R 65534:65534 "$home"
SWAY_ENV=(HOME="$home" QUILLMOOR_HOST_TRACE="$home/trace" DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1
  GTK_A11Y=none)
PATH="$WORK/bin:$PATH" start_sway "output HEADLESS-1 resolution 1920x1080
xwayland disable
default_border none
$line"
SWAYSOCK=$(echo "$XDG_RUNTIME_DIR"/sway-ipc.*.sock)
export SWAYSOCK

# The shell sway started, found by its program file (its command line names no folder).
shell_pid() {
  local pid
  for pid in $(pgrep -x quillmoor); do
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$WORK/bin/quillmoor" ]] && echo "$pid"
  done
  return 0
}
stop_bound_shell() {
  local pid
  for pid in $(shell_pid); do kill "$pid"; done
  wait_for 20 bash -c "[[ -z \$(pgrep -f -- '$WORK/bin/quillmoor-host') ]]" || true
}
trap 'stop_bound_shell; cleanup' EXIT

# A strip of the screen 80 pixels high at height $1; empty sway draws the same background everywhere.
strip() { grim -t ppm -g "0,$1 1920x80" - | md5sum; }
tiled_drawer() { swaymsg -t get_tree | jq -e '[.. | objects | select(.name? == "Quillmoor")] | length > 0' >/dev/null; }
drawer_shows() { [[ $(strip 1000) != "$(strip 200)" ]] && grep -qx page "$home/trace" 2>/dev/null; }

# The line's key, pressed on a virtual keyboard: sway runs the command.
keys=$(awk '{print $2}' <<<"$line")
[[ $keys == Ctrl+Alt+v ]] || fail "the README binds $keys; this test presses Ctrl+Alt+v"
wtype -M ctrl -M alt v -m alt -m ctrl || fail "wtype could not press the keys"
wait_for 90 test -n "$(shell_pid)" || { cat "$WORK/sway.log" >&2; fail "the key did not start Quillmoor"; finish; }
wait_for 90 drawer_shows || { tail -n 40 "$WORK/sway.log" >&2; fail "the drawer did not show at the bottom"; }
tiled_drawer && fail "sway tiles the drawer as a window: $(swaymsg -t get_tree | jq -c '[.. | objects | select(.name? == "Quillmoor") | .rect]')"
grep -qxF "[layer] the drawer is pinned to the bottom edge" "$WORK/sway.log" || fail "the drawer did not become a layer surface"
grim "$WORK/bound.png" 2>/dev/null && cp "$WORK/bound.png" /tmp/qm-sway-bind.png

# Without a tray there is no Quit: the README's `pkill -x quillmoor` sends SIGTERM, here to this
# shell alone. It ends, and its host and web processes end with it.
pid=$(shell_pid)
children=$(pgrep -P "$pid" | xargs)
[[ $children == *$(pgrep -f -- "$WORK/bin/quillmoor-host" | head -1)* ]] || fail "the host is not the shell's child: $children"
kill "$pid"
gone() { local p; for p in $pid $children; do [[ -d /proc/$p && $(ps -o stat= -p "$p") != Z* ]] && return 1; done; return 0; }
wait_for 30 gone || fail "still running after SIGTERM: $(ps -o pid=,comm= -p "${pid},${children// /,}" | tr '\n' ' ')"

finish
