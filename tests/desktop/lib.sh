# Shared by the desktop tests: a private X display with a window manager, temporary HOME folders,
# waiting with deadlines, and checks that name what went wrong.
set -euo pipefail

BIN=${QM_BIN_DIR:?QM_BIN_DIR names the folder of quillmoor and quillmoor-host}
WORK=$(mktemp -d /tmp/qm-desktop.XXXXXX)
PIDS=()
FAILED=0

cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  # The shell's children (the host, web processes) go with their session bus or their stdin.
  pkill -f -- "$WORK" 2>/dev/null || true
  rm -rf "$WORK"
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

start_display() {
  local fifo="$WORK/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  PIDS+=($!)
  local number
  read -r -t 20 number <"$fifo" || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$number"
  openbox >/dev/null 2>&1 &
  PIDS+=($!)
}

# new_home NAME: a fresh HOME with nothing of a user's in it.
new_home() {
  local home="$WORK/$1"
  mkdir -p "$home"
  chmod 700 "$home"
  echo "$home"
}

data_dir_of() { echo "$1/.local/share/com.quillmoorapp.desktop"; }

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
    echo "desktop test failed" >&2
    exit 1
  fi
  echo "desktop test passed"
}
