#!/usr/bin/env bash
# Installs the Debian packages Quillmoor needs to build, run and test, only those that are missing.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsqlite3-dev nlohmann-json3-dev libxcb1-dev
  # the host: snippet files in XML
  libexpat1-dev
  # the host: capture rules' patterns (linear time), backup archives
  libre2-dev libzip-dev
  # the host: backups sealed with scrypt and AES-256-GCM (OpenSSL 3)
  libssl-dev
  # the host: share link uploads
  libcurl4-openssl-dev
  # the Vault tests: a card opened from the database file by an independent implementation
  python3-cryptography
  libglib2.0-dev-bin
  # build: the manual page and the icon's sizes
  scdoc librsvg2-bin
  # run time: the tray icon (opened with dlopen) and the SVG loader that draws the program's icon
  libayatana-appindicator3-1 librsvg2-common
  # run time: the pages' font, Inter (static weights 100 to 900, found by fontconfig)
  fonts-inter
  # run time: colour emoji for the drawer's emoji view (the page leaves out what it cannot draw)
  fonts-noto-color-emoji
  # run time: Japanese, Chinese and Korean text (Inter has no such letters)
  fonts-noto-cjk
  # clipboard capture
  libpng-dev libxcb-xfixes0-dev libwayland-dev libwayland-bin librust-wayland-protocols-dev
  # keyword expansion: key presses through X RECORD, keysyms to characters
  libxcb-record0-dev libxkbcommon-dev
  # paste keystrokes
  libxdo-dev plasma-wayland-protocols
  # picture tools: codes read and made, text recognition (run as a program), spelling (opened with dlopen);
  # ICU also cuts file names made from titles where a character ends (both programs)
  libzxing-dev libqrencode-dev tesseract-ocr tesseract-ocr-eng libenchant-2-2 hunspell-en-us libicu-dev
  # picture tool tests: pictures, codes and words made and read by other programs
  imagemagick qrencode zbar-tools zint enchant-2 python3-dbus
  # tests and benchmarks
  googletest libgtest-dev libbenchmark-dev
  xvfb openbox xclip xdotool x11-utils dbus dbus-x11 xdg-utils
  chromium
  # page module tests: the emoji tables checked against Unicode's own data
  unicode-data
  # keyword expansion test: the shell's X connections (ss)
  iproute2
  # clipboard capture tests and benchmark
  sway wl-clipboard python3-gi gir1.2-gtk-3.0 copyq jq
  # the Wayland capture test: CopyQ as a Qt program on sway copies through Qt's Wayland platform
  qtwayland5
  # shortcut, portal and tray tests (gdbus, pgrep)
  libglib2.0-bin procps
  # the accessibility bus that tests/fixtures/accessible.py reads the windows through (the drawer
  # dialog, Notes and tray language tests; GTK only recommends it)
  at-spi2-core
  # shell start test: a panel with the older X11 tray, which embeds the tray icon's window
  trayer
  # drawer window tests: monitors on one display, the layer-shell surface (opened with dlopen), a
  # compositing manager for the redraw test
  x11-xserver-utils libgtk-layer-shell0 xcompmgr
  # Wayland window tests: keys typed through a virtual keyboard, screenshots
  wtype grim
  # install and package tests: entry, metadata and manual page checks, the Debian package (CPack
  # finds the programs' libraries with file and dpkg-shlibdeps)
  desktop-file-utils appstream man-db groff-base dpkg-dev file
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

# node brings npm (the machine's nodejs package does; Debian's own needs the npm package too)
if ! command -v node >/dev/null; then
  missing+=(nodejs)
fi
if ! command -v npm >/dev/null; then
  missing+=(npm)
fi

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    sudo=sudo
  else
    sudo=
  fi
  echo "deps: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
