#!/usr/bin/env bash
# The message window on a real 1920x1080 X display without a compositor: Ctrl+Alt+Z restores the
# previous clip and says so in a window of exactly 640x76 centred 172 px above the bottom edge (not
# the 200 px block a fixed-size window falls back to); the next message reuses that window, and the
# focused window keeps the focus. Then the message page in WebKitGTK: its font, its texts.
source "$(dirname "$0")/lib.sh"
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE

start_display 1920x1080

home=$(new_home hud)
data=$(data_dir_of "$home")
mkdir -p "$data"
# Two text clips, so the previous one is there to restore.
host_call copied '{"text":"first thing","source":"test"}' >/dev/null || fail "could not store the first clip"
host_call copied '{"text":"second thing","source":"test"}' >/dev/null || fail "could not store the second clip"

export HOME=$home
dbus-run-session -- "$BIN/quillmoor" >"$WORK/shell.log" 2>&1 &
session=$!
PIDS+=($session)
wait_for 60 test -s "$data/cli.json" || { fail "the shell did not start"; finish; }
shell=$(pgrep -P "$session" -x quillmoor)

# A window that has the focus and must keep it while messages come and go, once the welcome has
# opened the drawer (which takes the focus).
wait_for 60 bash -c '[[ -n $(drawer_id) ]]' || fail "the welcome did not open the drawer"
/usr/bin/python3 "$QM_FIXTURES/key_recorder.py" "$WORK/keys.log" &
PIDS+=($!)
focused() { xdotool getwindowfocus getwindowname 2>/dev/null; }
wait_for 30 bash -c 'xdotool search --name "^Key recorder$" windowactivate 2>/dev/null; [[ $(xdotool getwindowfocus getwindowname) == "Key recorder" ]]' ||
  fail "the key recorder never had the focus"
xdotool mousemove 500 500

hud_id() { xdotool search --onlyvisible --name '^Quillmoor message$' 2>/dev/null | tail -1; }
export -f hud_id
# hud_geometry: "X,Y WxH" of the visible message window, as the X server has it.
hud_geometry() {
  local id info
  id=$(hud_id)
  [[ -n $id ]] || return 1
  info=$(xwininfo -id "$id" 2>/dev/null) || return 1
  awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF} /Height:/ {h=$NF}
       END {printf "%s,%s %sx%s\n", x, y, w, h}' <<<"$info"
}
export -f hud_geometry

# The window lives a couple of seconds (longer texts longer); a loaded machine may miss one, so the key is pressed again then.
want="640,908 640x76"
seen=
for attempt in 1 2 3; do
  xdotool key --clearmodifiers ctrl+alt+z
  if wait_for 10 bash -c '[[ -n $(hud_geometry) ]]'; then
    # The window manager may still be placing it; the geometry it settles on is what counts.
    first_id=$(hud_id)
    if wait_for 1 bash -c "[[ \$(hud_geometry) == '$want' ]]"; then
      seen=$want
      break
    fi
    seen=$(hud_geometry || true)
    [[ -n $seen ]] && break
  fi
done
[[ $seen == "$want" ]] || fail "the message window is at ${seen:-nowhere}, not $want"

wait_for 10 bash -c '[[ -z $(hud_geometry) ]]' || fail "the message window did not go away"
[[ $(focused) == "Key recorder" ]] || fail "the first message took the focus"

# The next message comes in the same window and page: no web process starts for it.
web_before=$(pgrep -P "$shell" -x WebKitWebProces | sort)
xdotool key --clearmodifiers ctrl+alt+z
if wait_for 10 bash -c '[[ -n $(hud_id) ]]'; then
  [[ $(hud_id) == "$first_id" ]] || fail "the second message has a window of its own"
  [[ $(pgrep -P "$shell" -x WebKitWebProces | sort) == "$web_before" ]] || fail "the second message started a web process"
  [[ $(focused) == "Key recorder" ]] || fail "the second message took the focus"
else
  fail "the second message did not show"
fi
wait_for 10 bash -c '[[ -z $(hud_geometry) ]]' || fail "the second message did not go away"
if grep -E '^\[(hud|host|app)\] ' "$WORK/shell.log" >&2; then fail "the shell logged problems"; fi

# The pages' font in WebKitGTK, in the shell's own windows.
export QM_TEST_X11=1 NO_AT_BRIDGE=1 GTK_A11Y=none
run_cases 'HudWebKit.*'
finish
