#!/usr/bin/env bash
# The tray follows the language the user picks, with the real shell and host: the setting written
# through the host reaches the drawer page, which hands its table (ui/l10n/<code>.json) to the shell;
# the tray's texts and the Pause submenu then read as that table says, and "en" brings English back.
# The drawer in German is kept in QM_SHOTS_DIR when set.
source "$(dirname "$0")/lib.sh"
FIX=${QM_FIXTURES:?QM_FIXTURES names the stand-ins folder}
TABLES=$FIX/../../ui/l10n
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE
for code in de ja; do
  [[ -s $TABLES/$code.json ]] || { fail "no table ui/l10n/$code.json"; finish; }
done

start_display 1366x768
use_host_relay
touch "$QM_RELAY_LOG"
user_home user
for text in "Meeting moved to Thursday, 10:30" "https://example.org/report" "git rebase -i HEAD~3"; do
  host_call copied "{\"text\":\"$text\",\"source\":\"test\"}" >/dev/null || fail "could not store a clip"
done
session_shell
wait_for 60 test -s "$WORK/menu" || { fail "no item registered with the watcher"; finish; }

# menu_reads CODE: the top menu, the Help submenu and the Pause submenu read as the table of CODE
# says ("en": English); the watcher's file is read again after each dump until they do.
menu_reads() {
  echo dump >"$WORK/clicks"
  /usr/bin/python3 - "$WORK/menu" "$TABLES" "$1" 2>"$WORK/menu.diff" <<'CHECK'
import json, sys
menu_path, tables, code = sys.argv[1:]
table = {} if code == "en" else json.load(open(f"{tables}/{code}.json", encoding="utf-8"))
for english in ("Quit Quillmoor", "Pause for 15m"):
    assert code == "en" or table.get(english, english) != english, f"{code}.json does not translate {english!r}"
tr = lambda text: table.get(text, text) if text else text
top = ["Open Clipboard", "Restore Previous Clipboard", "Notes", "", "Quick Palette", "", "Clipboard Slots",
       "Paste Stack", "Pause Capture", "", "Settings", "Help", "", "Quit Quillmoor"]
help_ = ["Shortcuts", "Website", "", "Suggest a Feature", "Report a Bug", "", "About Quillmoor"]
pause = ["Pause", "", "Pause for 15m", "Pause for 30m", "Pause for 1h", "Pause for 3h", "Pause for 8h"]
got = [json.loads(line) for line in open(menu_path, encoding="utf-8")]
menus = {entry[0]: entry[2] for entry in got}
assert [entry[0] for entry in got] == [tr(t) for t in top], [entry[0] for entry in got]
assert menus[tr("Help")] == [tr(t) for t in help_], menus[tr("Help")]
assert menus[tr("Pause Capture")] == [tr(t) for t in pause], menus[tr("Pause Capture")]
CHECK
}
# language CODE: the setting written through the host, as the Language menu writes it.
language() { inject setSetting "{\"key\":\"appLanguage\",\"value\":\"$1\"}" >/dev/null; }

wait_for 30 menu_reads en || fail "the tray at start: $(tail -n 1 "$WORK/menu.diff")"
for code in de ja en; do
  language "$code"
  wait_for 30 menu_reads "$code" || fail "the tray after appLanguage \"$code\": $(tail -n 1 "$WORK/menu.diff")"
done

# The drawer in German: once a text of its own reads as de.json says, and the screen has settled.
language de
wait_for 30 menu_reads de || fail "the tray after appLanguage \"de\" again: $(tail -n 1 "$WORK/menu.diff")"
accessible() { DBUS_SESSION_BUS_ADDRESS=$(<"$WORK/bus") /usr/bin/python3 "$FIX/accessible.py" "$@"; }
snippets=$(jq -r '."Snippets"' "$TABLES/de.json")
xdotool mousemove 5 5
"$WORK/bin/quillmoor" open || fail "quillmoor open exited $?"
wait_for 20 bash -c '[[ -n $(drawer_id) ]]' || fail "the drawer did not open"
wait_for 30 accessible find "$snippets" "push button" || fail "the drawer shows no \"$snippets\" button (de.json's Snippets)"
settled() {
  shot "$WORK/before.png" && sleep 0.3 && shot "$WORK/drawer-de.png" && cmp -s "$WORK/before.png" "$WORK/drawer-de.png"
}
wait_for 30 settled || fail "the drawer did not settle"
if [[ -n ${QM_SHOTS_DIR:-} ]]; then
  mkdir -p "$QM_SHOTS_DIR"
  cp "$WORK/drawer-de.png" "$QM_SHOTS_DIR/drawer-de-1366x768.png"
fi

# Quit, the menu's last entry in whatever language it shows, ends the program with status 0.
quit=$(tail -n 1 "$WORK/menu" | jq -r '.[0]') || fail "the menu file ends in no entry"
echo "$quit" >"$WORK/clicks"
code=0
wait "$SHELL_PID" || code=$?
[[ $code == 0 ]] || fail "quit ended the program with $code"
if grep -E '^\[(host|app|tray)\] ' "$WORK/shell.log" >&2; then
  fail "the shell logged problems"
fi
finish
