#!/usr/bin/env bash
# The real shell on a real X display: one instance, its command channel, a second start, the refusal
# with nothing running, the drawer page reaching the host through the bridge, and a start with no
# toolkit warnings, first and again on the same home.
source "$(dirname "$0")/lib.sh"
start_display
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE
# A panel with the older X11 tray, which embeds the icon's window: no status item watcher runs here.
trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
PIDS+=($!)
wait_for 60 bash -c "xwininfo -root -tree | grep -qF '\"panel\": (\"panel\" \"trayer\")'" || fail "the panel did not start"

# Nothing running: a word that does not start the shell is refused, and nothing starts.
idle=$(new_home idle)
set +e
refusal=$(HOME=$idle "$BIN/quillmoor" stats 2>&1 >/dev/null)
code=$?
set -e
[[ $code == 3 ]] || fail "stats with nothing running exited $code, not 3"
[[ $refusal == "Quillmoor is not running. Start it, then run the command again (quillmoor help lists them)." ]] ||
  fail "refusal text was: $refusal"
[[ ! -e $(data_dir_of "$idle")/cli.json ]] || fail "a refused word started the shell"

# The shell.
home=$(new_home user)
export HOME=$home QUILLMOOR_HOST_TRACE=$WORK/host-trace
data=$(data_dir_of "$home")
dbus-run-session -- "$BIN/quillmoor" >"$WORK/shell.log" 2>&1 &
PIDS+=($!)

wait_for 60 test -s "$data/cli.json" || { cat "$WORK/shell.log" >&2; fail "no cli.json"; finish; }
[[ $(stat -c %a "$data/cli.json") == 600 ]] || fail "cli.json mode is $(stat -c %a "$data/cli.json")"
grep -Eqx '\{"port":[0-9]+,"token":"[0-9a-f]{32}"\}' "$data/cli.json" || fail "cli.json reads: $(cat "$data/cli.json")"
[[ -z $(tail -c 1 "$data/cli.json" | tr -d -c '\n') ]] || fail "cli.json ends with a line feed"
[[ -f $home/.local/share/applications/quillmoor-links.desktop ]] || fail "no link-handler entry"

# The drawer page loaded from the embedded bundle and its bridge called the host: seen by the host.
wait_for 60 grep -qx settings "$WORK/host-trace" || fail "the drawer page never reached the host's settings"

# A second start with no words opens the first instance's drawer and exits 0.
"$BIN/quillmoor" || fail "a second start exited $?"
grep -qx cli "$WORK/host-trace" || fail "the second start's open never reached the host"
wait_for 20 xdotool search --onlyvisible --name '^Quillmoor$' >/dev/null || fail "the drawer did not open"

# Words go to the running instance and its answer becomes the exit status.
stats=$("$BIN/quillmoor" stats) || fail "stats exited $?"
[[ $stats == *"Quillmoor 1.0.2"* ]] || fail "stats printed: $stats"
set +e
link=$("$BIN/quillmoor" quillmoor://settings 2>&1 >/dev/null)
code=$?
set -e
[[ $code == 64 && $link == "That link is not one Quillmoor knows" ]] || fail "unknown link: $code $link"

if grep -E '^\[(host|app)\] ' "$WORK/shell.log" >&2; then fail "the shell logged problems"; fi

# GTK and GLib warn only about faults of ours: none at a first start nor at the next, on the same home.
# The next comes from a session whose locale the system lacks, as on a fresh system without the
# locales package: that is no fault either.
no_toolkit_warnings() {
  if grep -E '(Gtk|Gdk|GLib|GLib-GObject|GLib-GIO|WebKit)-(CRITICAL|WARNING)' "$1" >&2; then
    fail "the shell's $2 start gave toolkit warnings"
  fi
}
# The tray icon sits in the panel's tray, embedded there.
icon_embedded() { xwininfo -root -tree | grep -qF '"Quillmoor": ("main" "main")'; }
wait_for 30 icon_embedded || fail "the tray icon was not embedded in the panel's tray"
no_toolkit_warnings "$WORK/shell.log" first
SHELL_PID=${PIDS[-1]}
stop_shell
export QUILLMOOR_HOST_TRACE=$WORK/host-trace-2
missing=en_US.UTF-8
if locale -a | grep -qix 'en_US.utf-\?8'; then missing=qm_XX.UTF-8; fi
LC_ALL= LANG=$missing dbus-run-session -- "$BIN/quillmoor" >"$WORK/shell-2.log" 2>&1 &
PIDS+=($!)
wait_for 60 grep -qsx settings "$QUILLMOOR_HOST_TRACE" || fail "the second start's drawer page never reached the host"
no_toolkit_warnings "$WORK/shell-2.log" second
finish
