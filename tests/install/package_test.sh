#!/usr/bin/env bash
# The Debian package round trip, as root (CI is): build it from this build's files, install it with
# apt, run the installed program, remove it with --purge and find nothing of it left in /usr.
source "$(dirname "$0")/lib.sh"
if [[ $(id -u) != 0 ]]; then
  echo "not root: the package is not installed here"
  exit 77
fi
if dpkg-query -W -f='${Status}' quillmoor 2>/dev/null | grep -q 'install ok'; then
  echo "quillmoor is installed on this machine already; it is left alone" >&2
  exit 1
fi

# Whatever happens, the machine keeps no quillmoor of ours.
remove_package() {
  if dpkg-query -W -f='${Status}' quillmoor 2>/dev/null | grep -q 'installed'; then
    DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq quillmoor >"$WORK/remove.log" 2>&1 || true
  fi
}
trap 'remove_package; cleanup' EXIT

cpack --config "$BUILD/CPackConfig.cmake" -B "$WORK/package" >"$WORK/cpack.log" 2>&1 || { cat "$WORK/cpack.log" >&2; fail "cpack failed"; finish; }
deb=$(find "$WORK/package" -maxdepth 1 -name 'quillmoor_*.deb')
[[ -f $deb ]] || { fail "no package in $WORK/package"; finish; }
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libgtk-3-0 libwebkit2gtk-4.1-0 libsqlite3-0 libayatana-appindicator3-1 libgtk-layer-shell0 fonts-inter librsvg2-common xdg-utils; do
  [[ $depends == *"$needed"* ]] || fail "the package does not depend on $needed: $depends"
done
# Fonts for what Inter cannot draw: emoji, and Japanese, Chinese and Korean text.
recommends=$(dpkg-deb -f "$deb" Recommends)
for wanted in fonts-noto-color-emoji fonts-noto-cjk; do
  [[ $recommends == *"$wanted"* ]] || fail "the package does not recommend $wanted: $recommends"
done
# The package's files, as paths on the machine.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|' | grep -v '/$' >"$WORK/files"
grep -qx /usr/bin/quillmoor "$WORK/files" || fail "the package holds no /usr/bin/quillmoor"
if grep -v '^/usr/' "$WORK/files" >&2; then fail "the package holds files outside /usr"; fi
uuid=$(jq -r .uuid "$(dirname "$0")/../../extension/metadata.json")
for f in extension.js metadata.json COPYING; do
  grep -qx "/usr/share/gnome-shell/extensions/$uuid/$f" "$WORK/files" || fail "the package holds no extension $f under /usr/share/gnome-shell"
done

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$WORK/install.log" 2>&1 ||
  { cat "$WORK/install.log" >&2; fail "apt-get install failed"; finish; }
validate_entry /usr/share/applications/com.quillmoorapp.desktop.desktop
grep -qx "Exec=/usr/bin/quillmoor" /usr/share/applications/com.quillmoorapp.desktop.desktop || fail "the installed entry does not start /usr/bin/quillmoor"
MANWIDTH=80 man quillmoor >/dev/null 2>"$WORK/man.err" || fail "man quillmoor: $(cat "$WORK/man.err")"

start_display
unset XDG_DATA_HOME WAYLAND_DISPLAY XDG_SESSION_TYPE XDG_CURRENT_DESKTOP APPIMAGE
run_installed /usr/bin

DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -qq quillmoor >"$WORK/remove.log" 2>&1 ||
  { cat "$WORK/remove.log" >&2; fail "apt-get remove --purge failed"; }
! dpkg-query -W quillmoor >/dev/null 2>&1 || fail "dpkg still knows the package after the purge"
while read -r file; do
  [[ ! -e $file ]] || fail "$file is left after the purge"
done <"$WORK/files"
[[ ! -e /usr/lib/quillmoor ]] || fail "/usr/lib/quillmoor is left after the purge"
finish
