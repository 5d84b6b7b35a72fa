#!/usr/bin/env bash
# The desktop's wishes in the real drawer, through a stand-in Settings portal on the shell's bus: its
# accent colours the selected chip while "Use the system accent" is on, and its colour scheme, changed
# while the drawer shows, turns the drawer of appearance "system" dark, then light (the screen's pixels).
source "$(dirname "$0")/lib.sh"
FIX=${QM_FIXTURES:?QM_FIXTURES names the stand-ins folder}
start_display
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE GTK_THEME
user_home user appearance='"system"' useSystemAccent=true
export NO_AT_BRIDGE=1 GTK_A11Y=none
# GTK's own wish is light, so only the portal can make the drawer dark.
export XDG_CONFIG_HOME=$HOME/.config
mkdir -p "$XDG_CONFIG_HOME/gtk-3.0"
printf '[Settings]\ngtk-application-prefer-dark-theme=0\n' >"$XDG_CONFIG_HOME/gtk-3.0/settings.ini"

# No colour scheme yet: the portal answers NotFound for it.
VALUES=$WORK/portal.json FIFO=$WORK/portal-fifo
echo '{"accent-color": "(1.0, 0.5, 0.0)"}' >"$VALUES"
mkfifo "$FIFO"
set_scheme() {
  printf '{"accent-color": "(1.0, 0.5, 0.0)", "color-scheme": "uint32 %s"}\n' "$1" >"$VALUES"
  echo "changed color-scheme" >"$FIFO"
}

host_call copied '{"text":"a clip on the drawer","source":"test"}' >/dev/null

cat >"$WORK/session.sh" <<EOF
/usr/bin/python3 '$FIX/settings_portal.py' '$VALUES' '$FIFO' &
until gdbus introspect --session --dest org.freedesktop.portal.Desktop --object-path /org/freedesktop/portal/desktop >/dev/null 2>&1; do sleep 0.1; done
exec '$BIN/quillmoor'
EOF
dbus-run-session -- bash "$WORK/session.sh" >"$WORK/shell.log" 2>&1 &
PIDS+=($!)
wait_for 60 test -s "$data/cli.json" || fail "the shell did not start"

# look: "MEAN_LUMA ORANGE" of the drawer on the screen now: the mean luminance of its pixels and how
# many of them are of the selected chip's ramp for the accent #ff8000 (from #ff9224 down to #d16900;
# the theme's own accent is blue).
look() {
  local geometry
  geometry=$(xdotool getwindowgeometry --shell "$(drawer_id)" 2>/dev/null) || return 1
  eval "$geometry"
  shot "$WORK/screen.png" || return 1
  /usr/bin/python3 - "$WORK/screen.png" "$X" "$Y" "$WIDTH" "$HEIGHT" <<'PY'
import sys, gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
path, left, top, width, height = sys.argv[1], *map(int, sys.argv[2:])
p = GdkPixbuf.Pixbuf.new_from_file(path)
data, stride, n = p.get_pixels(), p.get_rowstride(), p.get_n_channels()
luma = orange = count = 0
# Every other pixel each way: quick enough to ask again and again.
for y in range(max(top, 0), min(top + height, p.get_height()), 2):
    for x in range(max(left, 0), min(left + width, p.get_width()), 2):
        r, g, b = data[y * stride + x * n: y * stride + x * n + 3]
        luma += 0.2126 * r + 0.7152 * g + 0.0722 * b
        orange += r >= 200 and 95 <= g <= 160 and b <= 60
        count += 1
print(f"{luma / max(count, 1):.0f} {orange}")
PY
}
# The chip is some 24 px high and 40 px wide: a quarter of its pixels are read.
CHIP=80
LUMA=none ORANGE=none
dark_with_accent() { read -r LUMA ORANGE < <(look) && ((LUMA < 60 && ORANGE >= CHIP)); }
light_with_accent() { read -r LUMA ORANGE < <(look) && ((LUMA > 160 && ORANGE >= CHIP)); }
light() { read -r LUMA ORANGE < <(look) && ((LUMA > 160)); }
keep() { cp "$WORK/screen.png" "/tmp/qm-system-look-$1.png" 2>/dev/null || true; }

xdotool mousemove 5 5
"$BIN/quillmoor" open || fail "quillmoor open exited $?"
wait_for 20 bash -c '[[ -n $(drawer_id) ]]' || fail "the drawer did not open"
# No colour scheme from the portal: GTK's own, light.
wait_for 30 light_with_accent ||
  { keep start; fail "no light drawer with the accent's chip at start: mean luma $LUMA, $ORANGE chip pixels (/tmp/qm-system-look-start.png)"; }
set_scheme 1
wait_for 30 dark_with_accent ||
  { keep dark; fail "color-scheme 1 left the drawer: mean luma $LUMA, $ORANGE chip pixels (/tmp/qm-system-look-dark.png)"; }
set_scheme 2
wait_for 30 light_with_accent ||
  { keep light; fail "color-scheme 2 left the drawer: mean luma $LUMA, $ORANGE chip pixels (/tmp/qm-system-look-light.png)"; }
finish
