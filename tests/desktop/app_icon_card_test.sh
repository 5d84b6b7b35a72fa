#!/usr/bin/env bash
# A copy made in a window of class qmtestapp, whose desktop entry names a magenta icon: the drawer's
# card for it shows that icon (its pixels on the screen), found through the real host's appOrigin.
source "$(dirname "$0")/lib.sh"
start_display
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE
export HOME=$(new_home user) NO_AT_BRIDGE=1 GTK_A11Y=none
# The test's folder first; GTK needs the machine's own for its MIME types and icons.
export XDG_DATA_DIRS=$WORK/system:/usr/share
data=$(data_dir_of "$HOME")
mkdir -p "$data" "$HOME/.local/share/applications" "$WORK/system/icons/hicolor/48x48/apps"
printf '[Desktop Entry]\nType=Application\nName=QM Test App\nExec=true\nIcon=qmtestapp-icon\n' \
  >"$HOME/.local/share/applications/qmtestapp.desktop"
convert -size 48x48 xc:magenta "PNG32:$WORK/system/icons/hicolor/48x48/apps/qmtestapp-icon.png" ||
  fail "imagemagick made no icon"

# magenta_pixels FILE LEFT TOP RIGHT BOTTOM: how many pixels of the box are the icon's magenta.
magenta_pixels() {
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

# Seen before, so the welcome does not open the drawer on its own.
host_call setSetting '{"key":"onboardingShown","value":true}' >/dev/null
export QUILLMOOR_HOST_TRACE=$HOME/trace
dbus-run-session -- "$BIN/quillmoor" >"$WORK/shell.log" 2>&1 &
PIDS+=($!)
wait_for 60 test -s "$data/cli.json" || fail "the shell did not start"
wait_for 60 grep -qx labels "$QUILLMOOR_HOST_TRACE" || fail "the drawer page never started"

# The copying application: a window of class qmtestapp holding the focus while xclip copies.
/usr/bin/python3 -c '
import gi, warnings
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, GLib
w = Gtk.Window(title="qm-test-app")
with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    w.set_wmclass("qmtestapp", "Qmtestapp")
w.set_default_size(200, 100)
w.show_all()
GLib.timeout_add_seconds(120, Gtk.main_quit)
Gtk.main()' &
PIDS+=($!)
active_is_app() { [[ $(xdotool getactivewindow getwindowname 2>/dev/null) == qm-test-app ]]; }
wait_for 30 active_is_app || xdotool windowactivate "$(xdotool search --name '^qm-test-app$' | head -1)" 2>/dev/null
wait_for 30 active_is_app || fail "the qmtestapp window never became active"
printf 'words from the test app' | xclip -selection clipboard
wait_for 20 has_clip words '.preview == "words from the test app"' || fail "the copy never became a clip"
has_clip words '.source == "Qmtestapp"' || fail "the clip's source is not the window class: $(clips words)"

xdotool mousemove 5 5
"$BIN/quillmoor" open || fail "quillmoor open exited $?"
wait_for 20 bash -c '[[ -n $(drawer_id) ]]' || fail "the drawer did not open"
eval "$(xdotool getwindowgeometry --shell "$(drawer_id)")"
# The card's app badge is some 16 px square.
LEAST=100
drawn() {
  shot "$WORK/screen.png" && (($(magenta_pixels "$WORK/screen.png" "$X" "$Y" $((X + WIDTH)) $((Y + HEIGHT))) >= LEAST))
}
if ! wait_for 30 drawn; then
  cp "$WORK/screen.png" /tmp/qm-app-icon-card.png 2>/dev/null || true
  fail "$(magenta_pixels "$WORK/screen.png" "$X" "$Y" $((X + WIDTH)) $((Y + HEIGHT))) of $LEAST icon pixels in the drawer (screen kept in /tmp/qm-app-icon-card.png)"
fi
finish
