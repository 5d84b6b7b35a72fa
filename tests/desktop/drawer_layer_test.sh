#!/usr/bin/env bash
# Under sway (headless, as an unprivileged user) with QUILLMOOR_LAYER_SHELL=1 the drawer becomes a
# layer-shell surface pinned to the bottom edge; any other value leaves it an ordinary window.
source "$(dirname "$0")/lib.sh"
unset DISPLAY XDG_DATA_HOME XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE

if [[ ! -e /usr/lib/x86_64-linux-gnu/libgtk-layer-shell.so.0 ]]; then
  echo "libgtk-layer-shell0 is missing (scripts/deps.sh installs it)" >&2
  exit 1
fi

start_sway 'output HEADLESS-1 resolution 1920x1080'
export GDK_BACKEND=wayland

# run_shell NAME VALUE: starts the shell with QUILLMOOR_LAYER_SHELL=VALUE, opens the drawer, ends it;
# its output is left in $log.
run_shell() {
  local home session pid
  home=$(new_home "$1")
  log="$home/shell.log"
  HOME=$home QUILLMOOR_HOST_TRACE=$home/trace QUILLMOOR_LAYER_SHELL=$2 dbus-run-session -- "$BIN/quillmoor" >"$log" 2>&1 &
  session=$!
  PIDS+=($session)
  wait_for 60 test -s "$(data_dir_of "$home")/cli.json" || { cat "$log" >&2; fail "$1: no cli.json"; }
  HOME=$home "$BIN/quillmoor" open || fail "$1: quillmoor open exited $?"
  # The opening's load shows the page ran on its surface.
  wait_for 30 grep -qx page "$home/trace" || fail "$1: the drawer page never loaded"
  pid=$(pgrep -P "$session" -x quillmoor || true)
  [[ -n $pid ]] && kill "$pid"
  wait_for 20 bash -c "! kill -0 $session 2>/dev/null || [[ \$(ps -o stat= -p $session) == Z* ]]" || true
}

run_shell pinned 1
grep -qx "\[layer\] the drawer is pinned to the bottom edge" "$log" || { cat "$log" >&2; fail "the drawer did not become a layer surface"; }
grep -q "already has its surface" "$log" && fail "the drawer was realized before set-up pinned it"

for value in true "1 " 0; do
  run_shell "value-$RANDOM" "$value"
  grep -q "^\[layer\] " "$log" && fail "QUILLMOOR_LAYER_SHELL='$value' made a layer surface"
done

finish
