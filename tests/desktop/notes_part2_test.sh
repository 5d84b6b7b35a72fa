#!/usr/bin/env bash
# The Notes window's graph, charts and share links with the real shell and host on X (openbox):
# "Make a chart" on a copied clip of numbers, run from the drawer's action bar, maps the Notes window
# on the chart note with its picture drawn; a snippet's dot in the graph opens the drawer on its
# snippets view; the Share Link sheet says the note cannot be shared with no server set, and makes a
# link with a loopback share server; a diagram exported as PNG is twice its box. QM_SHOTS_DIR, when
# set, keeps a screenshot of each state there.
source "$(dirname "$0")/lib.sh"
FIX=${QM_FIXTURES:?QM_FIXTURES names the stand-ins folder}
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE GDK_SCALE

use_host_relay
touch "$QM_RELAY_LOG"
user_home user

drawer_shown() { [[ -n $(drawer_id) ]]; }
export -f notes_ids notes_shown drawer_shown
# accessible find|focus|extents NAME [ROLE]: an element of the shell's windows, as a screen reader sees it.
accessible() { DBUS_SESSION_BUS_ADDRESS=$(<"$WORK/bus") /usr/bin/python3 "$FIX/accessible.py" "$@"; }
export -f accessible
export WORK FIX
# asked METHOD [TEXT]: the number of the shell's requests of METHOD (holding TEXT) the host got so far.
asked() { grep -F "\"method\":\"$1\"" "$QM_RELAY_LOG" | grep -cF -- "${2:-}" || true; }
export -f asked

# keep NAME: the screen as NAME.png in QM_SHOTS_DIR once two shots in a row are the same (an animation
# or a picture still loading has settled).
keep() {
  [[ -n ${QM_SHOTS_DIR:-} ]] || return 0
  mkdir -p "$QM_SHOTS_DIR"
  shot "$WORK/a.png"
  local deadline=$((SECONDS + 20))
  while :; do
    shot "$WORK/b.png"
    cmp -s "$WORK/a.png" "$WORK/b.png" && break
    ((SECONDS < deadline)) || break
    mv "$WORK/b.png" "$WORK/a.png"
    sleep 0.3
  done
  cp "$WORK/b.png" "$QM_SHOTS_DIR/$1.png"
}

# differing_pixels PNG X Y W H: per thousand, the pixels of that box unlike its most common colour.
differing_pixels() {
  /usr/bin/python3 - "$@" <<'PY'
import sys, gi
from collections import Counter
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
path, left, top, width, height = sys.argv[1], *map(int, sys.argv[2:])
p = GdkPixbuf.Pixbuf.new_from_file(path)
data, stride, n = p.get_pixels(), p.get_rowstride(), p.get_n_channels()
at = lambda x, y: data[y * stride + x * n: y * stride + x * n + 3]
box = [at(x, y) for y in range(top, min(top + height, p.get_height())) for x in range(left, min(left + width, p.get_width()))]
most = Counter(box).most_common(1)[0][0] if box else b""
print(1000 * sum(1 for c in box if max(abs(a - b) for a, b in zip(c, most)) > 24) // max(len(box), 1))
PY
}

# start [ENV...]: the shell in a session of its own, its command channel open (the last one's file gone).
start() {
  rm -f "$data/cli.json"
  session_shell "$@"
  wait_for 60 test -s "$data/cli.json" || { fail "the shell never opened its channel"; finish; }
  wait_for 60 test -s "$WORK/bus" || { fail "the shell's session bus did not start"; finish; }
}

# A note, a snippet (first by title in the graph) and two notes joined by a link and a tag, so the
# graph has lines.
host_call noteSave '{"id":null,"title":"Beta","content":"the other note #plans","force":false}' >/dev/null ||
  fail "could not save a note"
host_call noteSave '{"id":null,"title":"Alpha","content":"start [[Beta]] #plans","force":false}' >/dev/null ||
  fail "could not save a note"
host_call saveSnippet '{"name":"Aardvark greeting","keyword":"","group":"","body":"hello there"}' >/dev/null ||
  fail "could not save a snippet"

start_display 1920x1080
start

# --- Make a chart from the drawer's action bar ------------------------------------------------------------
# A copy made before the shell's clipboard watch started is not a change it sees: copied again until
# it is a clip.
copy_numbers() {
  printf 'Q1 120, Q2 340' | xclip -selection clipboard
  wait_for 5 has_clip Q1 '.preview == "Q1 120, Q2 340"'
}
wait_for 60 copy_numbers || fail "the copied numbers never became a clip"
"$WORK/bin/quillmoor" open || fail "quillmoor open exited $?"
wait_for 30 drawer_shown || fail "the drawer did not show"
wait_for 20 accessible find "Q1 120, Q2 340" || fail "the drawer does not list the copied clip"
xdotool key --clearmodifiers ctrl+k
wait_for 20 accessible find "Make a chart" || fail "the action bar does not offer Make a chart"
keep action-bar
xdotool type --delay 20 "make a chart"
xdotool key Return
wait_for 30 notes_shown || fail "Make a chart did not map the Notes window"
chart=$(inject notesList '{"query":"","filter":"all","sort":"modified"}' | jq -r '.items[] | select(.title == "Chart: Q1 120, Q2 340") | .id')
[[ -n $chart ]] || fail "no chart note was made"
wait_for 20 bash -c "(( \$(asked noteGet '$chart') > 0 ))" || fail "the Notes page did not open the chart note"
wait_for 20 accessible find "Chart: Q1 120, Q2 340" entry || fail "the Notes window does not show the chart note's title"
# The chart's picture is drawn: much of its figure differs from the figure's own background.
drawn() {
  local box
  box=$(accessible extents Chart image || accessible extents Chart panel) || return 1
  shot "$WORK/chart.png"
  (($(differing_pixels "$WORK/chart.png" $box) >= 100))
}
wait_for 20 drawn || fail "the chart note shows no chart picture"
keep chart-note

# --- Share Link with no share server: the note cannot be shared ---------------------------------------------
# menu ITEM: the open note's More menu, then ITEM, with the keyboard.
menu() {
  wait_for 20 accessible focus More "push button" || { fail "the note has no More button"; return 1; }
  xdotool key space
  wait_for 20 accessible focus "$1" "menu item" || { fail "the More menu has no $1"; return 1; }
  xdotool key Return
}
# The page's toast is a status bar right under its body, up for a few seconds; WebKit does not expose its
# words, which are the host's answer's (checked below). A watcher started before the asking keeps a
# shot of the screen while it is up.
toast_watch=(accessible shot "Quillmoor Notes" "status bar" "$WORK/toast.png")
before=$(asked sharePreview)
"${toast_watch[@]}" &
watcher=$!
menu "Share Link"
wait_for 20 bash -c "(( \$(asked sharePreview) > $before ))" || fail "Share Link asked the host nothing"
wait "$watcher" || fail "Share Link with no share server showed no toast"
[[ -z ${QM_SHOTS_DIR:-} ]] || cp "$WORK/toast.png" "$QM_SHOTS_DIR/share-unset.png" 2>/dev/null || true
answer=$(inject sharePreview "{\"id\":\"$chart\"}")
[[ $(jq .shareable <<<"$answer") == false ]] || fail "the host calls the note shareable with no server: $answer"
accessible find "Create Link" && fail "a Share Link sheet opened with no share server"

# --- the graph; a snippet's dot opens the drawer's snippets view -------------------------------------------
wait_for 20 accessible focus "Open Graph" "push button" || fail "no Open Graph button"
xdotool key space
wait_for 20 accessible find "Graph of your notes and snippets" || fail "the graph did not open"
keep graph
snippets_before=$(asked snippets)
# The canvas has the focus: Tab lights the first dot by title, the snippet, and Return opens it.
xdotool key Tab Return
wait_for 30 drawer_shown || fail "the snippet's dot did not show the drawer"
wait_for 20 bash -c "(( \$(asked snippets) > $snippets_before ))" || fail "the drawer did not load its snippets view"
wait_for 20 accessible find "Aardvark greeting" || fail "the drawer does not list the snippet"
keep snippets-view
end_session_shell

# --- Share Link with a loopback share server: a link is made -----------------------------------------------
/usr/bin/python3 "$FIX/share_server.py" "$WORK/share.port" "$WORK/share.log" "$WORK/share.mode" &
PIDS+=($!)
wait_for 20 test -s "$WORK/share.port" || { fail "the share server did not start"; finish; }
start QUILLMOOR_SHARE_SERVER=http://127.0.0.1:$(<"$WORK/share.port")
"$WORK/bin/quillmoor" notes || fail "quillmoor notes exited $?"
wait_for 30 notes_shown || fail "the Notes window did not show"
wait_for 20 accessible find "Chart: Q1 120, Q2 340" entry || fail "the Notes window did not open the chart note"
menu "Share Link"
wait_for 20 accessible focus "Create Link" "push button" || fail "the Share Link sheet offers no Create Link"
keep share-ready
xdotool key space
wait_for 30 grep -qs '"method": "POST"' "$WORK/share.log" || fail "Create Link sent the server nothing"
wait_for 30 accessible find "http://127.0.0.1" entry || fail "the sheet shows no link"
keep share-made
grep -q '#' "$WORK/share.log" && fail "a request to the share server carried a fragment"
end_session_shell

# --- a diagram exported as PNG from WebKit's canvas: twice the drawing's box ---------------------------------
diagram=$(host_call diagramNew '{"outline":"Plan\n  Build\n  Ship"}' | jq -r .id)
[[ -n $diagram && $diagram != null ]] || fail "could not make a diagram"
host_call notePin "{\"id\":\"$diagram\",\"on\":true}" >/dev/null || fail "could not pin the diagram"
box=$(host_call noteGet "{\"id\":\"$diagram\",\"colors\":{}}" | jq -r '.diagram.box | "\(.w) \(.h)"')
mkdir -p "$HOME/Downloads"
start
"$WORK/bin/quillmoor" notes || fail "quillmoor notes exited $?"
wait_for 30 notes_shown || fail "the Notes window did not show"
wait_for 20 accessible focus Export "push button" || fail "the diagram editor has no Export button"
keep diagram
xdotool key space
wait_for 20 accessible focus "Export as PNG" "menu item" || fail "the Export menu has no Export as PNG"
xdotool key Return
wait_for 30 test -s "$HOME/Downloads/Plan.png" || fail "no PNG in Downloads: $(ls "$HOME/Downloads")"
size=$(/usr/bin/python3 -c '
import struct, sys
head = open(sys.argv[1], "rb").read(24)
print("bad" if head[:8] != b"\x89PNG\r\n\x1a\n" else "%d %d" % struct.unpack(">II", head[16:24]))' "$HOME/Downloads/Plan.png")
read -r w h <<<"$box"
expected=$(/usr/bin/python3 -c 'import sys; print(round(float(sys.argv[1]) * 2), round(float(sys.argv[2]) * 2))' "$w" "$h")
[[ $size == "$expected" ]] || fail "the PNG is $size, not twice the box ($expected)"
end_session_shell

finish
