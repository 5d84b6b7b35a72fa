#!/usr/bin/env bash
# A PNG file copied as a file list on a real X display: the drawer's card for it draws the thumbnail
# the shell made (its pixels on the screen, not a broken-picture mark), at 1920x1080 and 1366x768.
# A clip of white space only sits beside it. QM_SHOTS_DIR, when set, keeps each screen there.
source "$(dirname "$0")/lib.sh"
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE

# pink_pixels FILE LEFT TOP RIGHT BOTTOM: how many pixels of the box are the picture's magenta.
pink_pixels() {
  /usr/bin/python3 - "$@" <<'PY'
import sys, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
path, left, top, right, bottom = sys.argv[1], *map(int, sys.argv[2:])
p = GdkPixbuf.Pixbuf.new_from_file(path)
data, stride, n = p.get_pixels(), p.get_rowstride(), p.get_n_channels()
right, bottom = min(right, p.get_width()), min(bottom, p.get_height())
print(sum(1 for y in range(max(top, 0), bottom) for x in range(max(left, 0), right)
          if max(abs(a - b) for a, b in zip(data[y * stride + x * n: y * stride + x * n + 3], (255, 0, 255))) <= 8))
PY
}

# A 120 x 120 magenta square: shown at the card's thumbnail height it is some 56 x 56 pixels of it.
/usr/bin/python3 - "$WORK/pink.png" <<'PY'
import struct, sys, zlib
w = h = 120
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
raw = b"".join(b"\x00" + b"\xff\x00\xff" * w for _ in range(h))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                              + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
PY
LEAST=1500

for size in 1920x1080 1366x768; do
  case_dir="$WORK/$size"
  mkdir -p "$case_dir"
  fifo="$case_dir/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfb=$!
  PIDS+=($xvfb)
  read -r -t 20 number <"$fifo" || { fail "$size: Xvfb did not start"; continue; }
  export DISPLAY=":$number"
  openbox >/dev/null 2>&1 &
  PIDS+=($!)

  user_home "home-$size"
  export QUILLMOOR_HOST_TRACE=$HOME/trace
  dbus-run-session -- "$BIN/quillmoor" >"$WORK/shell.log" 2>&1 &
  shell=$!
  PIDS+=($shell)
  wait_for 60 test -s "$data/cli.json" || fail "$size: the shell did not start"
  wait_for 60 grep -qx labels "$QUILLMOOR_HOST_TRACE" || fail "$size: the drawer page never started"

  printf '  \t\n  ' | xclip -selection clipboard
  wait_for 20 has_clip '' '.preview == "  \t\n  "' || fail "$size: the white space copy never became a clip"
  printf 'file://%s/pink.png\r\n' "$WORK" | xclip -selection clipboard -t text/uri-list
  wait_for 30 has_clip '' '.type == "file" and .thumb == true' ||
    fail "$size: the file clip got no thumbnail: $(clips '' | jq -c '[.[] | select(.type == "file")]')"
  id=$(clips '' | jq -r '.[] | select(.type == "file") | .id' | head -1)
  [[ -f $data/items/$id.png ]] || fail "$size: no thumbnail file items/$id.png"

  xdotool mousemove 200 200
  "$BIN/quillmoor" open || fail "$size: quillmoor open exited $?"
  wait_for 20 bash -c '[[ -n $(drawer_id) ]]' || fail "$size: the drawer did not open"
  eval "$(xdotool getwindowgeometry --shell "$(drawer_id)")"
  drawn() {
    shot "$case_dir/screen.png" &&
      (($(pink_pixels "$case_dir/screen.png" "$X" "$Y" $((X + WIDTH)) $((Y + HEIGHT))) >= LEAST))
  }
  if ! wait_for 20 drawn; then
    cp "$case_dir/screen.png" "/tmp/qm-file-cards-$size.png" 2>/dev/null || true
    fail "$size: $(pink_pixels "$case_dir/screen.png" "$X" "$Y" $((X + WIDTH)) $((Y + HEIGHT))) of $LEAST thumbnail pixels in the drawer (screen kept in /tmp/qm-file-cards-$size.png)"
  fi
  if [[ -n ${QM_SHOTS_DIR:-} ]]; then
    mkdir -p "$QM_SHOTS_DIR"
    cp "$case_dir/screen.png" "$QM_SHOTS_DIR/file-cards-$size.png"
  fi

  pid=$(pgrep -P "$shell" -x quillmoor || true)
  [[ -n $pid ]] && kill "$pid"
  wait_for 20 bash -c "! kill -0 $shell 2>/dev/null || [[ \$(ps -o stat= -p $shell) == Z* ]]" || kill "$shell" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
done

finish
