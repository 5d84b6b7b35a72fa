#!/usr/bin/env bash
# Starts in German, then in Japanese, under sway (headless, no X display, no shortcuts portal) with the
# real shell and host: the start notice that this desktop gives no global keys (the message and the
# tray's first item) reads in the chosen language from the start, as do the tray's items; and the
# settings' Launch at login row says that sway runs no autostart entries and gives the line to add.
# The drawer's General page is kept in QM_SHOTS_DIR when set.
source "$(dirname "$0")/lib.sh"
FIX=${QM_FIXTURES:?QM_FIXTURES names the stand-ins folder}
TABLES=$FIX/../../ui/l10n
unset DISPLAY XDG_DATA_HOME XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE

start_sway 'output HEADLESS-1 resolution 1920x1080
xwayland disable'
export GDK_BACKEND=wayland
wait_for 30 compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.sock" >/dev/null || fail "sway has no IPC socket"
SWAYSOCK=$(compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.sock")
export SWAYSOCK
wtype -s 600000 &
PIDS+=($!)

use_host_relay
touch "$QM_RELAY_LOG"
# The PATH finds this quillmoor, so the line names it by its name.
export PATH="$WORK/bin:$PATH"
user_home user

NOTICE="This desktop gives Quillmoor no global keys. Bind “quillmoor open” to a key in its own settings."
LOGIN="%@ does not start programs from autostart entries, so this switch cannot start Quillmoor. Add this line to %@ instead:"
in_table() { jq -r --arg key "$2" '.[$key]' "$TABLES/$1.json"; }
# The tray's first entry as the watcher reads it now.
first_item() {
  rm -f "$WORK/menu"
  echo dump >"$WORK/clicks"
  wait_for 10 test -s "$WORK/menu" && head -n 1 "$WORK/menu" | jq -r '.[0]'
}
accessible() { DBUS_SESSION_BUS_ADDRESS=$(<"$WORK/bus") /usr/bin/python3 "$FIX/accessible.py" "$@"; }
settled() {
  grim "$WORK/before.png" && sleep 0.3 && grim "$WORK/now.png" && cmp -s "$WORK/before.png" "$WORK/now.png"
}

# check CODE [ENV...]: a start in that language (sway named as the environment says) and what it shows.
check() {
  local code=$1 notice login quit
  notice=$(in_table "$code" "$NOTICE")
  login=$(in_table "$code" "$LOGIN")
  [[ $notice != null && $login != null ]] || fail "$code.json lacks the texts"
  host_call setSetting "{\"key\":\"appLanguage\",\"value\":\"$code\"}" >/dev/null || fail "could not set the language"
  : >"$WORK/shell.log"
  session_shell "${@:2}"
  wait_for 90 grep -qxF "[hotkeys] $notice" "$WORK/shell.log" || fail "$code: the notice was not given in $code"
  grep -F "$NOTICE" "$WORK/shell.log" >&2 && fail "$code: the notice was given in English too"
  wait_for 30 test -s "$WORK/menu" || fail "$code: no tray item registered"
  local first
  first_reads() { first=$(first_item) && [[ $first == "$notice" ]]; }
  wait_for 20 first_reads || fail "$code: the tray's first item reads '$first'"
  grep -q '"Open Clipboard"' "$WORK/menu" && fail "$code: the tray shows English: $(cat "$WORK/menu")"

  # The settings sheet opens on General; its first row is Launch at login.
  in_table "$code" "Settings" >"$WORK/clicks"
  local said
  said=$(sed -e 's/%1\$@/sway/; s/%2\$@/~\/.config\/sway\/config/; s/%@/sway/; s/%@/~\/.config\/sway\/config/' <<<"$login")
  wait_for 60 accessible find "$said" || fail "$code: the page does not say: $said"
  accessible find "exec env QUILLMOOR_LAYER_SHELL=1 quillmoor" || fail "$code: the page gives no line to add"
  wait_for 30 settled || fail "$code: the drawer did not settle"
  if [[ -n ${QM_SHOTS_DIR:-} ]]; then
    mkdir -p "$QM_SHOTS_DIR"
    cp "$WORK/now.png" "$QM_SHOTS_DIR/sway-general-$code.png"
  fi
  end_session_shell
}

# Sway started by hand names itself only by its socket; a display manager sets XDG_CURRENT_DESKTOP.
check de
check ja XDG_CURRENT_DESKTOP=sway
finish
