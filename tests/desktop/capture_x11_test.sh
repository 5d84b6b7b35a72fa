#!/usr/bin/env bash
# Copies on a real X display reach the real host: text with the copying window's class as source,
# a password-manager copy stores nothing, a file list, text in each text type, a large picture
# through INCR, a copy over the size limit is not kept, and a burst of 200 copies 100 ms apart, each stored once.
source "$(dirname "$0")/lib.sh"
FIXTURES=${QM_FIXTURES:?QM_FIXTURES names tests/fixtures}
start_display
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE

home=$(new_home user)
export HOME=$home
data=$(data_dir_of "$home")


# Pictures are shrunk when the host's plan asks for it: a capture rule does, where the host has them.
shrink=0
if host_call saveRule '{"rule":{"id":"","name":"Shrink pictures","enabled":true,"type":"image","compressImage":true}}' \
  >/dev/null 2>&1; then
  host_call setSetting '{"key":"captureRulesEnabled","value":true}' >/dev/null || true
  shrink=1
fi

dbus-run-session -- "$BIN/quillmoor" >"$WORK/shell.log" 2>&1 &
PIDS+=($!)
wait_for 60 test -s "$data/cli.json" || { cat "$WORK/shell.log" >&2; fail "the shell did not start"; finish; }

# The copying application: a window with a known class that holds the focus.
mkfifo "$WORK/copier-in"
exec 7<>"$WORK/copier-in"
GDK_BACKEND=x11 /usr/bin/python3 "$FIXTURES/copier.py" <&7 >"$WORK/copier-out" 2>"$WORK/copier-err" &
PIDS+=($!)
active_is_copier() { [[ $(xdotool getactivewindow getwindowname 2>/dev/null) == qm-copier ]]; }
wait_for 30 active_is_copier || fail "the copier window never became active"
# copier_do JSON: one command, waited for.
copier_done() { (($(grep -c done "$WORK/copier-out") > $1)); }
# copier_do COMMAND [SECONDS]: sends the copier a command and waits for its "done".
copier_do() {
  local before
  before=$(grep -c done "$WORK/copier-out" || true)
  echo "$1" >&7
  wait_for "${2:-60}" copier_done "$before"
}

# 1. Text through xclip, copied while the copier window is active.
printf 'words from the copier' | xclip -selection clipboard
wait_for 20 has_clip words '.preview == "words from the copier"' || fail "the xclip copy never became a clip"
has_clip words '.preview == "words from the copier" and .source == "QmCopier"' ||
  fail "source is not the window class: $(clips words)"

# 2. A password-manager copy stores nothing; the copy after it shows the watch went past it.
copier_do '{"offer":{"UTF8_STRING":"hunter2-vault","x-kde-passwordManagerHint":"secret"}}'
printf 'after the secret' | xclip -selection clipboard
wait_for 20 has_clip after '.preview == "after the secret"' || fail "the copy after the secret never arrived"
[[ $(clips hunter2 | jq length) == 0 ]] || fail "the concealed copy was stored: $(clips hunter2)"

# 3. A file list.
touch "$WORK/a b.txt" "$WORK/c.txt"
printf 'file://%s/a%%20b.txt\r\nfile://%s/c.txt\r\n' "$WORK" "$WORK" | xclip -selection clipboard -t text/uri-list
want_files=$(jq -cn --arg a "$WORK/a b.txt" --arg c "$WORK/c.txt" '[$a, $c]')
wait_for 20 has_clip '' ".type == \"file\" and .files == $want_files" ||
  fail "the uri-list copy is not a file clip: $(clips '' | jq -c '[.[] | select(.type == "file")]')"

# 4. Text in any type the Wayland watch reads, each in its own charset: bare text/plain (UTF-8 from
# xclip), STRING in Latin-1, TEXT answered as STRING, and of two types the one both watches prefer
# (UTF8_STRING: tests/desktop/line_ends_x11_test.sh tells why).
printf 'bare plain \xc3\xbcber' | xclip -selection clipboard -t text/plain
wait_for 20 has_clip bare '.preview == "bare plain über"' || fail "a bare text/plain copy read as: $(clips bare)"
while IFS='|' read -r offer want; do
  copier_do "{\"offer\":$offer}"
  wait_for 20 has_clip "${want%% *}" ".preview == \"$want\"" ||
    fail "$offer read as: $(clips "${want%% *}" | jq -c '[.[].preview]')"
done <<'OFFERS'
{"STRING":{"latin1":"latin café","type":"STRING"}}|latin café
{"TEXT":{"latin1":"text naïve","type":"STRING"}}|text naïve
{"text/plain;charset=utf-8":"preferred no","UTF8_STRING":"preferred yes"}|preferred yes
OFFERS

# 5. A 3000x2000 picture, large enough that xclip sends it in INCR chunks.
/usr/bin/python3 - "$WORK/big.png" <<'EOF'
import os, struct, sys, zlib
w, h = 3000, 2000
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
raw = b"".join(b"\x00" + os.urandom(w * 3) for _ in range(h))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                              + chunk(b"IDAT", zlib.compress(raw, 0)) + chunk(b"IEND", b""))
EOF
xclip -selection clipboard -t image/png -i "$WORK/big.png"
if ((shrink)); then size=1600x1067; else size=3000x2000; echo "note: the host has no capture rules; no shrink asked"; fi
wait_for 60 has_clip '' ".preview == \"[Image] $size\"" || fail "no [Image] $size clip: $(clips '' | jq -c '[.[].preview]')"
id=$(clips '' | jq -r ".[] | select(.preview == \"[Image] $size\") | .id" | head -1)
item="$data/items/$id.png"
[[ -f $item ]] || fail "no picture file $item"
[[ -f $item && $(stat -c %a "$item") == 600 ]] || fail "the picture file is not the user's only"
[[ -d $data/incoming && $(stat -c %a "$data/incoming") == 700 ]] || fail "incoming/ is not the user's only"
[[ -z $(ls -A "$data/incoming" 2>/dev/null) ]] || fail "files left in incoming/: $(ls "$data/incoming")"

# 6. A copy one byte over the 64 MiB limit is not stored cut short: it is not kept, and the log says
# so once, with its size. The copy after it shows the watch went on.
over_limit='a copy of 67108865 bytes is over the 64 MiB limit and is not kept'
head -c 67108865 /dev/zero | tr '\0' z | xclip -selection clipboard
told() { grep -qF "$over_limit" "$WORK/shell.log"; }
wait_for 60 told || fail "the copy over the limit was not told of"
printf 'after the large copy' | xclip -selection clipboard
wait_for 30 has_clip 'after the large' '.preview == "after the large copy"' || fail "the copy after the large one never arrived"
[[ $(clips zzzzzzzz | jq length) == 0 ]] || fail "the copy over the limit was stored cut short"
[[ $(grep -cF "$over_limit" "$WORK/shell.log") == 1 ]] || fail "the copy over the limit was told of more than once"

# 7. 200 distinct copies arrive, none twice. Each comes 100 ms after the one before, or later when the
# watch has not read that one yet: how fast a copy may follow is the benchmark's question, not this one's.
copier_do '{"burst":200,"interval_ms":100,"prefix":"burst-","paced":true}' 240 || fail "the burst did not finish"
burst_complete() { [[ $(clips burst- | jq '[.[] | select(.preview | startswith("burst-"))] | length') -ge 200 ]]; }
wait_for 60 burst_complete || fail "only $(clips burst- | jq length) of 200 burst copies arrived"
rows=$(clips burst- | jq -c '[.[] | select(.preview | startswith("burst-"))]')
[[ $(jq '[.[].preview] | unique | length' <<<"$rows") == 200 ]] ||
  fail "burst copies missing: $(jq -c '[range(200) | "burst-\(.)"] - [.[].preview]' <<<"$rows")"
[[ $(jq '[.[] | select(.copyCount > 1)] | length' <<<"$rows") == 0 ]] || fail "a burst copy was stored twice"

if grep -E '^\[(clipboard|pictures|host|app)\] ' "$WORK/shell.log" | grep -vF "$over_limit" >&2; then
  fail "the shell logged problems"
fi
finish
