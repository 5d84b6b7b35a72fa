#!/usr/bin/env bash
# Clipboard writing, paste keystrokes and typing on a real X display with a window manager: the
# display-bound cases of the shell's unit binary, each in a process of its own under a session bus.
source "$(dirname "$0")/lib.sh"
start_display
unset WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP
# No accessibility bus: its daemons would outlive each session bus.
export QM_TEST_X11=1 HOME=$(new_home user) NO_AT_BRIDGE=1 GTK_A11Y=none

tests=$("$BIN/unit_tests" --gtest_list_tests --gtest_filter='*X11.*' |
  awk '/^[^ ]/ {suite=$1} /^  / {print suite $1}')
[[ -n $tests ]] || fail "no X11 cases in unit_tests"
for t in $tests; do
  if ! dbus-run-session -- "$BIN/unit_tests" --gtest_filter="$t" >"$WORK/case.log" 2>&1; then
    cat "$WORK/case.log" >&2
    fail "$t"
  elif grep -q '\[  SKIPPED \]' "$WORK/case.log"; then
    fail "$t was skipped"
  fi
done
finish
