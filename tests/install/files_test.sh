#!/usr/bin/env bash
# `cmake --install` with DESTDIR and a prefix: everything lands under DESTDIR/prefix, the desktop
# entry, icons, metadata and manual page are valid, and the installed copy runs from there.
source "$(dirname "$0")/lib.sh"
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
prefix=/opt/quillmoor-test
root=$WORK/root
DESTDIR=$root cmake --install "$BUILD" --prefix "$prefix" >"$WORK/install.log" || { cat "$WORK/install.log" >&2; fail "install failed"; finish; }
top=$root$prefix
app=com.quillmoorapp.desktop

outside=$(find "$root" -mindepth 1 -not -path "$top" -not -path "$top/*" -not -type d)
[[ -z $outside ]] || fail "installed outside DESTDIR/prefix: $outside"
for f in bin/quillmoor bin/quillmoor-host lib/quillmoor/quillmoor-shell.so share/applications/$app.desktop \
  share/metainfo/$app.metainfo.xml share/man/man1/quillmoor.1 share/icons/hicolor/scalable/apps/$app.svg; do
  [[ -s $top/$f ]] || fail "$f was not installed"
done

# The GNOME Shell extension, for every user of this prefix, as in the tree; and the zip that
# `gnome-extensions install` takes: the same three files at its root, named by the same uuid.
uuid=$(jq -r .uuid "$SOURCE/extension/metadata.json")
for f in extension.js metadata.json COPYING; do
  cmp -s "$SOURCE/extension/$f" "$top/share/gnome-shell/extensions/$uuid/$f" || fail "the extension's $f was not installed as it is"
done
zip=$BUILD/$uuid.shell-extension.zip
/usr/bin/python3 - "$zip" "$SOURCE/extension" "$uuid" <<'EOF' || fail "the extension's zip is not right"
import json, os, sys, zipfile
path, source, uuid = sys.argv[1:]
with zipfile.ZipFile(path) as archive:
    names = sorted(archive.namelist())
    assert names == ["COPYING", "extension.js", "metadata.json"], names
    for name in names:
        assert archive.read(name) == open(os.path.join(source, name), "rb").read(), name
    assert json.loads(archive.read("metadata.json"))["uuid"] == uuid
EOF

# The menu entry starts the program where it was installed and names an icon that is there.
entry=$top/share/applications/$app.desktop
validate_entry "$entry"
grep -qx "Exec=$prefix/bin/quillmoor" "$entry" || fail "the entry starts: $(grep ^Exec "$entry")"
grep -qx "Icon=$app" "$entry" || fail "the entry's icon: $(grep ^Icon "$entry")"

# Every PNG is as large as its folder says.
pngs=$(find "$top/share/icons/hicolor" -name "$app.png")
[[ $(wc -l <<<"$pngs") -ge 5 ]] || fail "PNG icons installed: $pngs"
for png in $pngs; do
  folder=$(basename "$(dirname "$(dirname "$png")")")
  size=$(/usr/bin/python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$png")
  [[ $size == "$folder" ]] || fail "$png is $size"
done

# Metadata: valid offline, released as the version the program has, showing screenshots kept in the tree.
metainfo=$top/share/metainfo/$app.metainfo.xml
appstreamcli validate --no-net --pedantic "$metainfo" >"$WORK/appstream.log" 2>&1 || { cat "$WORK/appstream.log" >&2; fail "appstreamcli validate"; }
release=$(grep -o '<release version="[^"]*"' "$metainfo" | head -n 1)
[[ $release == "<release version=\"${QM_VERSION:?}\"" ]] || fail "the newest release is $release, the program $QM_VERSION"
shots=$(grep -o 'screenshots/[^<]*\.png' "$metainfo")
[[ -n $shots ]] || fail "the metadata shows no screenshots"
for shot in $shots; do [[ -s $SOURCE/data/$shot ]] || fail "data/$shot is not in the tree"; done

# The manual page renders without a warning and names every word `quillmoor help` lists.
page=$top/share/man/man1/quillmoor.1
MANWIDTH=80 man -l "$page" >"$WORK/man.txt" 2>"$WORK/man.err" || fail "man -l exited $?"
[[ ! -s $WORK/man.err ]] || fail "man -l warned: $(cat "$WORK/man.err")"
said=$(groff -ww -z -man "$page" 2>&1) || true
[[ -z $said ]] || fail "groff warned: $said"

start_display
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE
run_installed "$top/bin"
words=$(awk '/^  [a-z]/ {print $1}' "$WORK/help.txt" 2>/dev/null || true)
[[ -n $words ]] || fail "help listed no words"
sed -n '/^WORDS/,/^LINKS/p' "$WORK/man.txt" >"$WORK/man-words.txt"
for word in $words; do
  grep -Eq "^       ([a-z, ]*, )?$word\b" "$WORK/man-words.txt" || fail "the manual page does not describe $word"
done
finish
