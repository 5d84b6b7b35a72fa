# Shared by the desktop tests: a private X display with a window manager, temporary HOME folders,
# waiting with deadlines, and checks that name what went wrong.
set -euo pipefail

BIN=${QM_BIN_DIR:?QM_BIN_DIR names the folder of quillmoor and quillmoor-host}
# The tests type and read text beyond ASCII (xdotool, xclip), which needs a UTF-8 locale; a fresh
# machine may have none set. C.UTF-8 is on every Debian.
export LC_ALL=C.UTF-8
WORK=$(mktemp -d /tmp/qm-desktop.XXXXXX)
# Every process the test starts carries its folder in its environment (sway, started with env -i,
# names it on its command line), so the clean-up can find whatever outlives the test: a session bus
# whose dbus-run-session was killed, a bus that D-Bus started on its own for a program without one.
export QM_TEST_WORK=$WORK
PIDS=()
FAILED=0

# ours: the running processes of this test, other than this shell and its subshells.
ours() {
  local dir pid state
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [[ $pid == "$$" || $pid == "$BASHPID" ]] && continue
    grep -qzxF "QM_TEST_WORK=$WORK" "$dir/environ" 2>/dev/null || grep -qzF -- "$WORK" "$dir/cmdline" 2>/dev/null ||
      continue
    # Nothing reaps orphans here: a zombie has ended.
    state=$(awk '{print $3}' "$dir/stat" 2>/dev/null) || continue
    [[ $state != Z ]] && echo "$pid"
  done
  return 0
}

# descendants PID...: PID and every process under it.
descendants() {
  ps -eo pid=,ppid= | awk -v roots=" $* " '
    { parent[$1] = $2 }
    END {
      for (p in parent) {
        for (q = p; q in parent; q = parent[q]) if (index(roots, " " q " ")) { print p; break }
      }
    }'
}

cleanup() {
  local pid left tree=()
  # The started processes with all they started: a dbus-run-session ended by a signal leaves its bus.
  ((${#PIDS[@]})) && tree=($(descendants "${PIDS[@]}"))
  for pid in "${tree[@]}"; do kill "$pid" 2>/dev/null || true; done
  # The shell's children (the host, web processes) go with their session bus or their stdin.
  pkill -f -- "$WORK" 2>/dev/null || true
  # Anything of the test still running after that outlived it: name it, end it and fail the test.
  local deadline=$((SECONDS + 10))
  until left=$(ours) && [[ -z $left ]] || ((SECONDS >= deadline)); do sleep 0.2; done
  if [[ -n $left ]]; then
    echo "FAIL: processes of the test outlived it:" >&2
    ps -o pid=,args= -p "$(tr '\n' ',' <<<"$left" | sed 's/,$//')" >&2 || true
    kill -KILL $left 2>/dev/null || true
  fi
  # A host whose stdin just closed may still be writing its last files there.
  local try
  for try in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf "$WORK" 2>/dev/null && break
    sleep 0.2
  done
  if [[ -n $left ]]; then
    echo "desktop test failed" >&2
    exit 1
  fi
  return 0
}
trap cleanup EXIT

# fail TEXT: records a failed check and goes on.
fail() {
  echo "FAIL: $*" >&2
  FAILED=1
}

# wait_for SECONDS COMMAND...: true once COMMAND succeeds, false at the deadline.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# start_display [WxH [XVFB_ARGS...]]: 1280x800 unless told otherwise.
start_display() {
  local fifo="$WORK/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "${1:-1280x800}x24" -nolisten tcp "${@:2}" 3>"$fifo" >/dev/null 2>&1 &
  PIDS+=($!)
  local number
  read -r -t 20 number <"$fifo" || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$number"
  openbox >/dev/null 2>&1 &
  PIDS+=($!)
}

# start_sway CONFIG [SWAY_ARGS...]: sway headless with CONFIG as its configuration (its log in
# $WORK/sway.log). sway refuses root, so it runs as nobody with a runtime folder of its own; root
# clients (the shell, wl-copy) reach its socket. NAME=VALUE words in the array SWAY_ENV go into its
# environment, which the programs its configuration runs inherit.
start_sway() {
  local runtime="$WORK/runtime"
  mkdir -m 700 "$runtime"
  chown 65534:65534 "$runtime"
  chmod 755 "$WORK"
  printf '%s\n' "$1" >"$WORK/sway.conf"
  chmod 644 "$WORK/sway.conf"
  setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH="$PATH" XDG_RUNTIME_DIR="$runtime" \
    ${SWAY_ENV[@]+"${SWAY_ENV[@]}"} WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 sway -c "$WORK/sway.conf" "${@:2}" >"$WORK/sway.log" 2>&1 &
  PIDS+=($!)
  wait_for 30 test -S "$runtime/wayland-1" || { cat "$WORK/sway.log" >&2; echo "sway did not start" >&2; exit 1; }
  export XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=wayland-1
}

# use_host_relay: the shell in $WORK/bin reaches the real host through a relay that records the
# requests in $WORK/requests and sends what the test writes into $WORK/inject; "METHOD=SECONDS"
# written into $WORK/hold delays the replies to METHOD.
use_host_relay() {
  mkdir -p "$WORK/bin"
  cp "$BIN/quillmoor" "$WORK/bin/quillmoor"
  cp "$BIN/quillmoor-shell.so" "$WORK/bin/quillmoor-shell.so"
  cp "${QM_FIXTURES:?}/host_relay.py" "$WORK/bin/quillmoor-host"
  cp "$BIN/quillmoor-host" "$WORK/bin/real-host"
  export QM_REAL_HOST=$WORK/bin/real-host QM_RELAY_LOG=$WORK/requests QM_RELAY_INJECT=$WORK/inject
  export QM_RELAY_HOLD=$WORK/hold
  mkfifo "$QM_RELAY_INJECT"
}

# inject METHOD PARAMS: asks the running host through the relay, as the shell would; prints the result.
# The last id is kept in a file: a call inside $(...) is a subshell, whose count the next call would not see.
inject() {
  local id
  id=$(($(cat "$WORK/injected" 2>/dev/null || echo 9000000000000000100) + 1))
  echo "$id" >"$WORK/injected"
  echo "{\"id\":$id,\"method\":\"$1\",\"params\":$2}" >"$QM_RELAY_INJECT"
  wait_for 20 grep -q "\"id\":${id}[,}]" "$QM_RELAY_LOG.replies" || { fail "the host did not answer $1"; return 1; }
  grep "\"id\":${id}[,}]" "$QM_RELAY_LOG.replies" | jq -c .result
}

# host_call METHOD PARAMS: asks a second real host on the data folder $data; clips QUERY lists the
# host's page for QUERY; has_clip QUERY JQ is true when a row of that page makes JQ true.
host_call() { /usr/bin/python3 "${QM_FIXTURES:?}/host_call.py" "$BIN/quillmoor-host" "$data" "$@"; }
clips() { host_call page "{\"query\":\"$1\",\"limit\":500}"; }
has_clip() { clips "$1" | jq -e "any(.[]; $2)" >/dev/null; }
# clip_texts WORD: the whole texts of the clips whose preview starts with WORD, read from the store, as
# JSON strings one a line. stored_once WORD TEXT: there is one, and it holds TEXT byte for byte.
# expect_stored WORD TEXT WHAT: waits until a clip starting with WORD is stored, then stored_once.
clip_texts() {
  local id
  for id in $(clips "$1" | jq -r --arg w "$1" '.[] | select(.preview | startswith($w)) | .id'); do
    host_call content "{\"id\":\"$id\"}"
  done
}
stored_once() { [[ $(clip_texts "$1") == "$(jq -n --arg t "$2" '$t')" ]]; }
expect_stored() {
  wait_for 20 has_clip "$1" "(.preview | startswith(\"$1\"))" || { fail "$3: never stored"; return 0; }
  stored_once "$1" "$2" || fail "$3: stored as $(clip_texts "$1" | tr '\n' ' ')"
}
# copyq_start HOME [NAME=VALUE...]: CopyQ's server (a Qt program) with a home of its own and these in
# its environment; true once `copyq` (this function from then on) reaches it. copyq_stop ends it: its
# server does not stay the child of the process that starts it.
copyq_start() {
  mkdir -p -m 700 "$1"
  COPYQ_HOME=$1
  COPYQ_ENV=(env HOME="$1" XDG_CONFIG_HOME="$1/config" XDG_DATA_HOME="$1/data" "${@:2}")
  "${COPYQ_ENV[@]}" copyq --start-server >/dev/null 2>&1 &
  PIDS+=($!)
  wait_for 30 copyq size >/dev/null 2>&1
}
copyq() { "${COPYQ_ENV[@]}" copyq "$@"; }
copyq_gone() {
  local pid
  for pid in $(pgrep -x copyq || true); do
    grep -qzxF "HOME=$COPYQ_HOME" "/proc/$pid/environ" 2>/dev/null && return 1
  done
  return 0
}
copyq_stop() {
  copyq exit >/dev/null 2>&1 || true
  wait_for 20 copyq_gone || fail "CopyQ's server did not end"
}

# shot FILE: the whole screen of $DISPLAY as PNG.
shot() {
  /usr/bin/python3 - "$1" <<'PY'
import sys, gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
root = Gdk.get_default_root_window()
Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height()).savev(sys.argv[1], "png", [], [])
PY
}

# turn_to_other_window TITLE: maps a plain GTK window of that title (for 30 s, its process in
# OTHER_WINDOW_PID) and gives it the focus, as a user turning to another program does.
turn_to_other_window() {
  /usr/bin/python3 -c '
import sys, gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk, GLib
w = Gtk.Window(title=sys.argv[1])
w.set_default_size(200, 100)
w.show_all()
GLib.timeout_add_seconds(30, Gtk.main_quit)
Gtk.main()
' "$1" &
  OTHER_WINDOW_PID=$!
  PIDS+=($OTHER_WINDOW_PID)
  wait_for 20 bash -c "xdotool search --onlyvisible --name '^$1\$' >/dev/null" || fail "the window $1 did not map"
  xdotool windowactivate "$(xdotool search --onlyvisible --name "^$1\$" | head -1)" 2>/dev/null || true
}

# new_home NAME: a fresh HOME with nothing of a user's in it.
new_home() {
  local home="$WORK/$1"
  mkdir -p "$home"
  chmod 700 "$home"
  echo "$home"
}

data_dir_of() { echo "$1/.local/share/com.quillmoorapp.desktop"; }

# user_home NAME [KEY=JSON...]: a fresh HOME (exported) and its data folder in $data, past the welcome
# (it would open the drawer on its own), with each KEY set to JSON.
user_home() {
  local name=$1 setting
  shift
  HOME=$(new_home "$name")
  export HOME
  data=$(data_dir_of "$HOME")
  mkdir -p "$data"
  for setting in onboardingShown=true "$@"; do
    host_call setSetting "{\"key\":\"${setting%%=*}\",\"value\":${setting#*=}}" >/dev/null ||
      fail "could not set ${setting%%=*}"
  done
}

# run_cases FILTER: every unit_tests case matching FILTER, each in a process of its own under a
# session bus; a case that fails, hangs or skips itself fails the test.
run_cases() {
  local tests t
  tests=$("$BIN/unit_tests" --gtest_list_tests --gtest_filter="$1" | awk '/^[^ ]/ {suite=$1} /^  / {print suite $1}')
  [[ -n $tests ]] || fail "no unit_tests cases match $1"
  for t in $tests; do
    if ! timeout -k 5 120 dbus-run-session -- "$BIN/unit_tests" --gtest_filter="$t" >"$WORK/case.log" 2>&1; then
      cat "$WORK/case.log" >&2
      fail "$t"
    elif grep -q '\[  SKIPPED \]' "$WORK/case.log"; then
      fail "$t was skipped"
    fi
  done
}

finish() {
  if ((FAILED)); then
    # What the shell said is what a failure in CI leaves to go on.
    if [[ -s $WORK/shell.log ]]; then
      echo "--- the last lines of the shell's output" >&2
      grep -v '^dbus-daemon' "$WORK/shell.log" | tail -n 40 >&2 || true
    fi
    echo "desktop test failed" >&2
    exit 1
  fi
  echo "desktop test passed"
}

# The Notes windows that are mapped (none, or one).
notes_ids() { xdotool search --onlyvisible --name '^Quillmoor Notes$' 2>/dev/null || true; }
notes_shown() { [[ -n $(notes_ids) ]]; }

# The drawer is the widest visible window of that name (tooltips and the client leader carry it too);
# empty when none shows.
drawer_id() {
  local id best= width=0
  for id in $(xdotool search --onlyvisible --name '^Quillmoor$' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)" || continue
    if ((WIDTH > width)); then best=$id width=$WIDTH; fi
  done
  echo "$best"
}
export -f drawer_id

# after_focus_waits WINDOW: returns once the shell has run every focus wait it started before the call.
# The shell answers _NET_WM_PING on its main loop, after the focus events sent before the ping; its
# waits are under 600 ms from those events, so a ping sent 600 ms after that answer comes after them,
# and the two answers that follow after their run, however slow the machine is.
after_focus_waits() {
  PYTHONPATH=${QM_FIXTURES:?} python3 - "$1" <<'EOF'
import ctypes, sys, time
from xclient import XEvent, x
window = int(sys.argv[1])
display = x.XOpenDisplay(None)
if not display:
    sys.exit("no display")
root = x.XDefaultRootWindow(display)
protocols = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
ping_atom = x.XInternAtom(display, b"_NET_WM_PING", 0)
x.XSelectInput(display, root, 1 << 19)  # SubstructureNotify: the answer goes to the root
serial = 0
deadline = time.monotonic() + 60

def ping():
    global serial
    serial += 1
    event = XEvent()
    event.xclient.type, event.xclient.window, event.xclient.message_type = 33, window, protocols
    event.xclient.format = 32
    event.xclient.l[0], event.xclient.l[1], event.xclient.l[2] = ping_atom, serial, window
    x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x.XFlush(display)
    answer = XEvent()
    while time.monotonic() < deadline:
        while x.XPending(display):
            x.XNextEvent(display, ctypes.byref(answer))
            m = answer.xclient
            if answer.type == 33 and m.message_type == protocols and m.l[0] == ping_atom and m.l[1] == serial:
                return
        time.sleep(0.005)
    sys.exit("the shell did not answer a ping")

ping()
first = time.monotonic()
while time.monotonic() < first + 0.6:
    ping()
ping()
ping()
EOF
}

# quit_from_tray SESSION_PID: clicks Quit through the stand-in tray watcher's FIFO ($WORK/clicks) and
# expects the session to end with status 0.
quit_from_tray() {
  echo "Quit Quillmoor" >"$WORK/clicks"
  local code=0
  wait "$1" || code=$?
  [[ $code == 0 ]] || fail "quit ended the program with $code"
}

# stop_shell: ends the shell of the dbus-run-session whose pid is $SHELL_PID by the shell's own id;
# its host and web processes end with it, then the session bus.
# session_shell [ENV...]: the shell, with the stand-in tray watcher, in a session bus of its own. It is
# no child of ours: its pid is in $WORK/shell.pid, the session's in SHELL_PID, its bus's address in
# $WORK/bus (for reading its windows through the accessibility bus).
session_shell() {
  mkfifo "$WORK/clicks" 2>/dev/null || true
  : >"$WORK/menu"
  rm -f "$WORK/bus"
  cat >"$WORK/session.sh" <<SESSION
/usr/bin/python3 "${QM_FIXTURES:?}/tray_watcher.py" "$WORK/menu" "$WORK/clicks" &
echo \$\$ >"$WORK/shell.pid"
echo "\$DBUS_SESSION_BUS_ADDRESS" >"$WORK/bus.part" && mv "$WORK/bus.part" "$WORK/bus"
exec env $* "$WORK/bin/quillmoor"
SESSION
  timeout -k 5 300 dbus-run-session -- bash "$WORK/session.sh" >>"$WORK/shell.log" 2>&1 &
  SHELL_PID=$!
  PIDS+=($SHELL_PID)
}
# end_session_shell: ends the shell of session_shell by its pid and waits until its session is over,
# so the next start cannot meet it.
end_session_shell() {
  local pid
  pid=$(cat "$WORK/shell.pid" 2>/dev/null || true)
  [[ -n $pid ]] && kill "$pid" 2>/dev/null
  wait_for 30 bash -c "! kill -0 $SHELL_PID 2>/dev/null || [[ \$(ps -o stat= -p $SHELL_PID) == Z* ]]" ||
    fail "the shell did not end"
  rm -f "$WORK/shell.pid"
}
stop_shell() {
  local pid
  pid=$(pgrep -P "$SHELL_PID" -x quillmoor || true)
  [[ -n $pid ]] && kill "$pid"
  wait_for 20 bash -c "! kill -0 $SHELL_PID 2>/dev/null || [[ \$(ps -o stat= -p $SHELL_PID) == Z* ]]" ||
    kill "$SHELL_PID" 2>/dev/null || true
}
