#!/usr/bin/env bash
# One web engine for the drawer, the Quick Palette and the Notes window, with the real shell and host on
# X (openbox): the three pages run in one web process. When it dies, every window stays and its page
# loads again, in one web process again; the note typed and saved before the crash is the one the Notes
# window opens again, with its text; the drawer still opens and loads its clips. Then the app layer's own
# case on real windows.
source "$(dirname "$0")/lib.sh"
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE GDK_SCALE

use_host_relay
touch "$QM_RELAY_LOG"
user_home user quickPalette=true

palette_ids() { xdotool search --onlyvisible --name '^Quick Palette$' 2>/dev/null || true; }
palette_shown() { [[ -n $(palette_ids) ]]; }
web_of() { pgrep -P "$1" -x WebKitWebProces | sort | tr '\n' ' '; }
# asked_since N METHOD: the relay saw the shell ask METHOD after its line N.
asked_since() { tail -n +$(($1 + 1)) "$QM_RELAY_LOG" | grep -c "\"method\":\"$2\""; }
export -f palette_ids palette_shown notes_ids notes_shown web_of asked_since

start_display 1920x1080
host_call copied '{"text":"a clip to find","source":"test"}' >/dev/null || fail "could not store a clip"
session_shell
wait_for 60 test -s "$data/cli.json" || { fail "the shell never opened its channel"; finish; }
shell=$(cat "$WORK/shell.pid")
wait_for 60 palette_shown || fail "the Quick Palette did not show"

# A note, opened first by the Notes window (the only one), then typed into.
note=$(inject noteSave '{"id":null,"title":"Crash","content":"written first","force":false}' | jq -r .id)
[[ $note =~ ^[0-9a-f-]{36}$ ]] || fail "could not save a note: $note"
"$WORK/bin/quillmoor" notes || fail "quillmoor notes exited $?"
wait_for 60 notes_shown || fail "the Notes window did not show"
wait_for 30 bash -c "grep -q '\"method\":\"noteGet\".*$note' '$QM_RELAY_LOG'" || fail "the Notes window never opened the note"

# --- one web process for the three pages ------------------------------------------------------------
wait_for 30 bash -c "[[ \$(web_of $shell | wc -w) == 1 ]]" ||
  fail "the drawer, the palette and the Notes window run in $(web_of "$shell" | wc -w) web processes, not one"
web=$(web_of "$shell")

notes_window=$(notes_ids | head -1)
palette_window=$(palette_ids | head -1)
xdotool windowactivate --sync "$notes_window" 2>/dev/null || true
# The editor takes the caret in Ctrl E's own handler; the keys after it land there in their order.
xdotool key --clearmodifiers ctrl+e
xdotool key --clearmodifiers ctrl+End
xdotool type --delay 20 " and typed before the crash"
wait_for 20 grep -q 'typed before the crash' "$QM_RELAY_LOG" || fail "the typed text was never saved"

# --- the web process dies: every window comes back with its page ----------------------------------
mark=$(wc -l <"$QM_RELAY_LOG")
kill -KILL $web
wait_for 60 bash -c "[[ \$(web_of $shell | wc -w) == 1 && \$(web_of $shell) != '$web' ]]" ||
  fail "after the crash the pages run in these web processes: '$(web_of "$shell")' (was '$web')"
# Each page reads the settings as it starts; the palette its rows; the Notes page its list and the note.
wait_for 60 bash -c "(( \$(asked_since $mark settings) >= 3 ))" ||
  fail "$(asked_since "$mark" settings) pages read the settings again after the crash, not 3"
wait_for 30 bash -c "(( \$(asked_since $mark quickPalette) >= 1 ))" || fail "the palette's page did not load again"
wait_for 30 bash -c "tail -n +$((mark + 1)) '$QM_RELAY_LOG' | grep -q '\"method\":\"noteGet\".*$note'" ||
  fail "the Notes page did not open the note again"
text=$(inject noteGet "{\"id\":\"$note\"}" | jq -r .content)
[[ $text == "written first and typed before the crash" ]] || fail "the note after the crash holds: $text"
[[ $(notes_ids | head -1) == "$notes_window" ]] || fail "the Notes window was made again: $(notes_ids | tr '\n' ' ')"
[[ $(palette_ids | head -1) == "$palette_window" ]] || fail "the palette window was made again: $(palette_ids | tr '\n' ' ')"
grep -q '^\[app\] the pages. web process ended; loading them again: picker, notes, palette$' "$WORK/shell.log" ||
  fail "the shell did not log the crash: $(grep '^\[app\]' "$WORK/shell.log")"

# The drawer's page answers its openings: it loads its clips.
pages=$(asked_since 0 page)
"$WORK/bin/quillmoor" open || fail "quillmoor open exited $?"
wait_for 30 bash -c '[[ -n $(drawer_id) ]]' || fail "the drawer did not show after the crash"
wait_for 30 bash -c "(( \$(asked_since 0 page) > $pages ))" || fail "the drawer's page did not load its clips"
[[ $(web_of "$shell" | wc -w) == 1 ]] || fail "showing the drawer started another web process"
end_session_shell

export QM_TEST_X11=1 NO_AT_BRIDGE=1 GTK_A11Y=none
run_cases 'WebEngine.*'
finish
