# `make package`: a Debian package of the installed tree, built by CPack from this build's files.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmoor)
set(CPACK_PACKAGE_VENDOR Quillmoor)
set(CPACK_PACKAGE_CONTACT "Quillmoor <feedback@quillmoor.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "clipboard manager for Linux desktops")
set(CPACK_PACKAGE_DESCRIPTION "Quillmoor keeps a history of what you copy (text, links, file lists and pictures)
on X11 and Wayland desktops; its drawer searches the history and pastes a clip
into the window you were working in.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://quillmoor.app)
# Linked libraries come from dpkg-shlibdeps; these are opened at run time (the tray's indicator, the
# layer-shell drawer), found through fontconfig (the pages' font), loaded by GdkPixbuf (the icon, drawn
# from SVG) or run as programs (xdg-mime, xdg-open).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libayatana-appindicator3-1 | libappindicator3-1, libgtk-layer-shell0, fonts-inter, librsvg2-common, xdg-utils")
# Without these the emoji view leaves out what it cannot draw, Japanese, Chinese and Korean text shows
# as empty boxes, pictures are not read for text and spelling is not checked; the rest works.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "fonts-noto-color-emoji, fonts-noto-cjk, tesseract-ocr, tesseract-ocr-eng, libenchant-2-2, hunspell-en-us")
include(CPack)
