#!/usr/bin/env bash
# Quit from the tray right after a copy: the copy already seen still reaches the real host before the
# shell ends, the host ends with it, and the next start lists the clip.
source "$(dirname "$0")/lib.sh"
FIX=${QM_FIXTURES:?QM_FIXTURES names the stand-ins folder}
start_display
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE
export HOME=$(new_home user) NO_AT_BRIDGE=1
data=$(data_dir_of "$HOME")
mkfifo "$WORK/clicks"

cat >"$WORK/session.sh" <<SESSION
/usr/bin/python3 "$FIX/tray_watcher.py" "$WORK/menu" "$WORK/clicks" &
exec "$BIN/quillmoor"
SESSION
timeout -k 5 120 dbus-run-session -- bash "$WORK/session.sh" >"$WORK/shell.log" 2>&1 &
session=$!
PIDS+=($session)
wait_for 60 test -s "$WORK/menu" || { cat "$WORK/shell.log" >&2; fail "no item registered with the watcher"; finish; }
wait_for 30 test -s "$data/cli.json" || fail "the command channel never opened"
host_pids() { pgrep -f -- "quillmoor-host --data-dir $data" || true; }
host=$(host_pids)
[[ -n $host ]] || fail "no host process found"

# A warm-up copy shows the watch is reading before the one that matters.
printf 'quit warm-up' | xclip -selection clipboard
wait_for 30 has_clip warm-up '.preview == "quit warm-up"' || fail "the watch never stored a copy"

printf 'copied just before quit' | xclip -selection clipboard
quit_from_tray "$session"
[[ -z $(host_pids) ]] || fail "the host outlived the shell: $(host_pids)"
if grep -E '^\[(host|app)\] ' "$WORK/shell.log" >&2; then fail "the shell logged problems while quitting"; fi

# The next start lists the copy.
rm -f "$data/cli.json"
dbus-run-session -- "$BIN/quillmoor" >"$WORK/shell2.log" 2>&1 &
PIDS+=($!)
wait_for 60 test -s "$data/cli.json" || { cat "$WORK/shell2.log" >&2; fail "the shell did not start again"; finish; }
listed() { "$BIN/quillmoor" list >"$WORK/listed" 2>&1; }
wait_for 30 listed || fail "list failed: $(cat "$WORK/listed")"
grep -qF "copied just before quit" "$WORK/listed" || fail "the copy made just before quit was lost: $(cat "$WORK/listed")"
finish
