#!/usr/bin/env bash
# The real shell when its host ends: a database the host cannot open is reported to the user and left
# byte for byte as it was; a host killed mid-session is started again and copies are stored after it.
# Both data folders end up the user's only (one existing at 0755, one made fresh).
source "$(dirname "$0")/lib.sh"
start_display
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE

mode_of() { stat -c %a "$1"; }
# host_pid DATA: the shell's own host on DATA (not the second one has_clip runs).
host_pid() {
  local p parent
  for p in $(pgrep -f -- "quillmoor-host --data-dir $1 "); do
    parent=$(ps -o ppid= -p "$p" | tr -d ' ')  # ps pads the number, and -p refuses the padding
    [[ -n $parent && $(ps -o comm= -p "$parent") == quillmoor ]] && echo "$p"
  done
  return 0
}

# 1. A damaged database in an existing, world-listable data folder.
damaged=$(new_home damaged)
ddata=$(data_dir_of "$damaged")
mkdir -p "$ddata"
chmod 755 "$ddata"
head -c 16384 /dev/urandom >"$ddata/quillmoor.db"
sum_before=$(sha256sum <"$ddata/quillmoor.db")
# A stand-in tray watcher on the session's bus reads the menu, where the notice must show too.
FIX=${QM_FIXTURES:?QM_FIXTURES names the stand-ins folder}
mkfifo "$WORK/clicks"
cat >"$WORK/session.sh" <<SESSION
/usr/bin/python3 "$FIX/tray_watcher.py" "$WORK/menu" "$WORK/clicks" &
exec "$BIN/quillmoor"
SESSION
HOME=$damaged dbus-run-session -- bash "$WORK/session.sh" >"$WORK/shell.log" 2>&1 &
PIDS+=($!)
wait_for 60 test -s "$ddata/cli.json" || { cat "$WORK/shell.log" >&2; fail "the shell did not start"; finish; }
[[ $(mode_of "$ddata") == 700 ]] || fail "the existing data folder is still $(mode_of "$ddata")"

# The user sees a message window, and the log says why the host is not started again.
wait_for 90 xdotool search --onlyvisible --name '^Quillmoor message$' >/dev/null ||
  fail "no message window told the user"
# Its text, the reason with the database's path, wraps: the window grows upwards from where the usual
# one ends (96 px above the bottom of the 1280x800 screen) to hold its lines. QM_HUD_SHOTS keeps a
# picture of it.
hud_geometry() {
  local id
  id=$(xdotool search --onlyvisible --name '^Quillmoor message$' 2>/dev/null | tail -1)
  [[ -n $id ]] || return 1
  xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width:/ {w=$NF}
    /Height:/ {h=$NF} END {printf "%s %s %s %s %s\n", x, y, w, h, '"$id"'}'
}
hud_grown() {
  local x y w h id
  read -r x y w h id < <(hud_geometry) || return 1
  ((w == 640 && h > 76 && h <= 240 && y + h == 704)) || return 1
  [[ -z ${QM_HUD_SHOTS:-} ]] || import -window "$id" "$QM_HUD_SHOTS/$QM_HUD_SHOT"
}
QM_HUD_SHOT=cannot-save.png
wait_for 20 hud_grown || fail "the message window is at $(hud_geometry || echo nowhere), not grown to hold its lines"
wait_for 30 grep -aq '^\[host\] not started again: The database .*file is not a database' "$WORK/shell.log" ||
  fail "the shell never said the host cannot run"
notice_shown() {
  [[ -s $WORK/menu ]] || return 1  # the watcher reads its FIFO once the item has registered
  timeout 5 bash -c 'echo dump >"$1"' _ "$WORK/clicks" || return 1
  head -1 "$WORK/menu" 2>/dev/null | grep -q '^\["Quillmoor cannot save clips: The database .*file is not a database[^"]*", "standard"'
}
wait_for 30 notice_shown || fail "the tray menu does not tell the user: $(head -2 "$WORK/menu")"
set +e
listed=$(HOME=$damaged "$BIN/quillmoor" list 2>&1)
set -e
[[ $listed == *"The host process is not running: The database "*"file is not a database"* ]] ||
  fail "list said: $listed"
[[ $(sha256sum <"$ddata/quillmoor.db") == "$sum_before" ]] || fail "the damaged database was changed"
for side in quillmoor.db-wal quillmoor.db-shm quillmoor.db-journal; do
  [[ ! -e $ddata/$side ]] || fail "$side appeared beside the damaged database"
done
cp "$WORK/shell.log" "$WORK/damaged-shell.log"

# 1b. A database the host cannot open at all: the reason names its path, which the message shows
# from the home folder on ("~/…") and wraps with the rest.
wait_for 20 bash -c '[[ -z $(xdotool search --onlyvisible --name "^Quillmoor message$" 2>/dev/null) ]]' ||
  fail "the first message did not go"
blocked=$(new_home blocked)
bdata=$(data_dir_of "$blocked")
mkdir -p "$bdata/quillmoor.db"
HOME=$blocked dbus-run-session -- "$BIN/quillmoor" >"$WORK/blocked-shell.log" 2>&1 &
PIDS+=($!)
wait_for 90 grep -aq "^\[host\] not started again: The database $bdata/quillmoor.db could not be opened" \
  "$WORK/blocked-shell.log" || fail "the shell never said the database cannot be opened"
QM_HUD_SHOT=cannot-open.png
wait_for 20 hud_grown || fail "the message window is at $(hud_geometry || echo nowhere), not grown to hold its lines"

# 2. A host killed mid-session, in a fresh HOME.
home=$(new_home user)
export HOME=$home
data=$(data_dir_of "$home")
dbus-run-session -- "$BIN/quillmoor" >"$WORK/shell.log" 2>&1 &
PIDS+=($!)
wait_for 60 test -s "$data/cli.json" || { cat "$WORK/shell.log" >&2; fail "the shell did not start"; finish; }
[[ $(mode_of "$data") == 700 ]] || fail "the fresh data folder is $(mode_of "$data")"

# What is on the clipboard when the watch starts is never reported, and cli.json comes before the
# watch: a copy that went too early is made again.
first_copy_stored() {
  has_clip before '.preview == "copied before the kill"' && return 0
  printf 'copied before the kill' | xclip -selection clipboard
  wait_for 3 has_clip before '.preview == "copied before the kill"'
}
wait_for 30 first_copy_stored || fail "the first copy was not stored"
first=$(host_pid "$data")
[[ -n $first ]] || fail "no host process found"
kill -KILL "$first"
restarted() { local now; now=$(host_pid "$data"); [[ -n $now && $now != "$first" ]]; }
wait_for 60 restarted || fail "the host was not started again"

# The clipboard watch reaches the new host: a copy made now is stored and listed.
printf 'copied after the restart' | xclip -selection clipboard
wait_for 30 has_clip after '.preview == "copied after the restart"' || fail "the copy after the restart was lost"
listed=$("$BIN/quillmoor" list) || fail "list exited $?"
[[ $listed == *"copied after the restart"* ]] || fail "list printed: $listed"
grep -aq '^\[host\] not started again' "$WORK/shell.log" && fail "a killed host was given up on"
finish
