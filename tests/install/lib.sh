# Shared by the install tests: the desktop tests' support, and a run of an installed copy.
source "$(dirname "${BASH_SOURCE[0]}")/../desktop/lib.sh"
BUILD=${QM_BUILD_DIR:?QM_BUILD_DIR names the build folder}

# validate_entry FILE: desktop-file-validate finds nothing to say about FILE.
validate_entry() {
  local said
  said=$(desktop-file-validate "$1" 2>&1) || true
  [[ -z $said ]] || fail "desktop-file-validate on $(basename "$1"): $said"
}

# The whole property is read before it is searched: grep -q would leave at the first match and the
# writers' broken pipe would fail the pipeline (pipefail) however early the pixel shows.
drawer_has_our_icon() {
  local drawer icon
  drawer=$(drawer_id)
  [[ -n $drawer ]] || return 1
  icon=$(xprop -id "$drawer" -f _NET_WM_ICON 32c _NET_WM_ICON | tr ',' '\n') || return 1
  grep -q '^ *4291404327$' <<<"$icon"
}

# What the drawer's window and the machine hold of the icon, when the check fails.
describe_icon() {
  local drawer
  drawer=$(drawer_id)
  echo "--- the drawer ($drawer): icon sizes in _NET_WM_ICON"
  [[ -n $drawer ]] && xprop -id "$drawer" -f _NET_WM_ICON 32c _NET_WM_ICON | tr ',' '\n' | head -c 2000 | tr '\n' ' '
  echo
  echo "--- the icon in hicolor, its cache and the picture loaders"
  find /usr/share/icons/hicolor -name 'com.quillmoorapp.desktop*' 2>/dev/null | head
  ls -l --time-style=full-iso /usr/share/icons/hicolor/icon-theme.cache 2>&1
  ls -ld --time-style=full-iso /usr/share/icons/hicolor 2>&1
  ls /usr/lib/*/gdk-pixbuf-2.0/2.10.0/loaders 2>&1 | tr '\n' ' '
  echo
}

# run_installed BIN_DIR: the quillmoor in BIN_DIR (an installed copy) refuses a word with nothing
# running, then starts on the display with a fresh HOME and runtime folder until cli.json exists, runs
# its host from BIN_DIR, opens a drawer with the program's icon, answers `help` (kept in $WORK/help.txt) and writes a valid link handler entry that starts it; then
# it is stopped.
run_installed() {
  local bin=$1 home data runtime said code=0
  home=$(new_home "installed-$RANDOM")
  runtime=$WORK/runtime-$RANDOM
  mkdir -m 700 "$runtime"
  data=$(data_dir_of "$home")
  said=$(HOME=$home "$bin/quillmoor" help 2>&1 >/dev/null) || code=$?
  [[ $code == 3 && $said == "Quillmoor is not running."* ]] || fail "help with nothing running: $code $said"

  HOME=$home XDG_RUNTIME_DIR=$runtime dbus-run-session -- "$bin/quillmoor" >"$WORK/shell.log" 2>&1 &
  SHELL_PID=$!
  PIDS+=("$SHELL_PID")
  if wait_for 60 test -s "$data/cli.json"; then
    said=$(HOME=$home "$bin/quillmoor" help) || fail "help exited $?"
    [[ $said == "Usage: quillmoor <word>"*"help"* ]] || fail "help printed: $said"
    printf '%s\n' "$said" >"$WORK/help.txt"
    pgrep -f -- "^$bin/quillmoor-host --data-dir $data" >/dev/null || fail "no host from $bin runs"
    # Its windows carry the program's icon: pixels of the clip's gold (#c9a227, opaque) are in it.
    HOME=$home "$bin/quillmoor" open || fail "open exited $?"
    wait_for 30 bash -c '[[ -n $(drawer_id) ]]' || fail "the drawer did not open"
    # The window may map before its icon property is written.
    wait_for 20 drawer_has_our_icon || {
      fail "the drawer's window icon is not the program's"
      describe_icon >&2
    }
    local entry=$home/.local/share/applications/quillmoor-links.desktop
    validate_entry "$entry"
    grep -qx "Exec=\"$bin/quillmoor\" %u" "$entry" || fail "the link handler entry starts: $(grep ^Exec "$entry")"
  else
    fail "the installed program in $bin wrote no cli.json"
  fi
  stop_shell
}
