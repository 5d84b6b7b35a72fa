#!/usr/bin/env bash
# What the drawer shows on screen after a search narrows 60 clips down to six: below the last card
# only the drawer's background, no trace of the grid drawn before. Checked on the real screen at two
# sizes, with and without a compositing manager.
source "$(dirname "$0")/lib.sh"
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE

# stray_pixels FILE REF_X LEFT TOP RIGHT BOTTOM: counts the pixels of the box that differ from the
# drawer's background, read at REF_X on the box's top line: in the margin, where nothing is drawn.
stray_pixels() {
  /usr/bin/python3 - "$@" <<'PY'
import sys, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
path, ref, left, top, right, bottom = sys.argv[1], *map(int, sys.argv[2:])
p = GdkPixbuf.Pixbuf.new_from_file(path)
data, stride, n = p.get_pixels(), p.get_rowstride(), p.get_n_channels()
px = lambda x, y: data[y * stride + x * n: y * stride + x * n + 3]
bg = px(ref, top)
stray = sum(1 for y in range(top, bottom) for x in range(left, right)
            if max(abs(a - b) for a, b in zip(px(x, y), bg)) > 3)
print(stray)
PY
}

fill_history() {
  local i
  for i in $(seq 0 59); do
    if ((i % 10 == 0)); then echo "{\"text\":\"example clip number $i\",\"source\":\"test\"}"; else echo "{\"text\":\"other text $i lorem ipsum\",\"source\":\"test\"}"; fi
  done | /usr/bin/python3 -c '
import json, subprocess, sys
host = subprocess.Popen([sys.argv[1], "--data-dir", sys.argv[2], "--app-version", "1.0.2"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
for i, line in enumerate(sys.stdin):
    host.stdin.write(json.dumps({"id": i + 1, "method": "copied", "params": json.loads(line)}) + "\n")
host.stdin.close()
sys.exit(host.wait(timeout=60))' "$BIN/quillmoor-host" "$1"
}


for row in "1920x1080 none" "1920x1080 xcompmgr" "1366x768 none"; do
  read -r size compositor <<<"$row"
  case_dir="$WORK/$size-$compositor"
  mkdir -p "$case_dir"
  fifo="$case_dir/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb=$!
  PIDS+=($xvfb)
  read -r number <"$fifo"
  export DISPLAY=":$number"
  openbox >/dev/null 2>&1 &
  PIDS+=($!)
  [[ $compositor == none ]] || { "$compositor" >/dev/null 2>&1 & PIDS+=($!); }

  user_home "home-$size-$compositor"
  fill_history "$data" || fail "$row: could not store the clips"
  export QUILLMOOR_HOST_TRACE=$HOME/trace
  dbus-run-session -- "$BIN/quillmoor" >"$WORK/shell.log" 2>&1 &
  shell=$!
  PIDS+=($shell)
  wait_for 60 test -s "$data/cli.json" || fail "$row: the shell did not start"
  wait_for 60 grep -qx labels "$QUILLMOOR_HOST_TRACE" || fail "$row: the drawer page never started"

  xdotool mousemove 200 200
  "$BIN/quillmoor" open || fail "$row: quillmoor open exited $?"
  wait_for 20 bash -c '[[ -n $(drawer_id) ]]' || fail "$row: the drawer did not open"
  id=$(drawer_id)
  eval "$(xdotool getwindowgeometry --shell "$id")"
  # 60 cards fill the drawer: the last row's foot is well below the first row's.
  xdotool windowactivate --sync "$id" 2>/dev/null || true
  searched() { grep -c '^page$' "$QUILLMOOR_HOST_TRACE" | { read -r n; ((n >= $1)); }; }
  pages=$(grep -c '^page$' "$QUILLMOOR_HOST_TRACE")
  xdotool type --delay 40 example
  wait_for 20 searched $((pages + 1)) || fail "$row: the search never reached the host"
  # The six matching cards take the first row, which ends 300 px down the drawer (five columns at
  # 1366: the sixth card below, on the left); the old grid's cards were drawn right of and below
  # that. The screen must settle to the background there (a few repaints may still be on the way).
  ref=$((X + 12)) left=$((X + WIDTH / 4)) right=$((X + WIDTH - 30)) top=$((Y + 310)) bottom=$((Y + HEIGHT - 10))
  settled() { shot "$case_dir/screen.png" && [[ $(stray_pixels "$case_dir/screen.png" "$ref" "$left" "$top" "$right" "$bottom") == 0 ]]; }
  if ! wait_for 10 settled; then
    cp "$case_dir/screen.png" "/tmp/qm-drawer-redraw-$size-$compositor.png" 2>/dev/null || true
    fail "$row: $(stray_pixels "$case_dir/screen.png" "$ref" "$left" "$top" "$right" "$bottom") pixels below the last card are not the drawer's background (screen kept in /tmp/qm-drawer-redraw-$size-$compositor.png)"
  fi

  pid=$(pgrep -P "$shell" -x quillmoor || true)
  [[ -n $pid ]] && kill "$pid"
  wait_for 20 bash -c "! kill -0 $shell 2>/dev/null || [[ \$(ps -o stat= -p $shell) == Z* ]]" || kill "$shell" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
done

finish
