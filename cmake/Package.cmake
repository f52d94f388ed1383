# A Debian package of what `cmake --install` puts down (scripts/package builds it). The
# dependencies come from dpkg-shlibdeps' scan of the program.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pictavo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Norvane)
set(CPACK_PACKAGE_CONTACT "Norvane <pictavo@norvane.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "screenshot tool that lives in the notification area")
set(CPACK_PACKAGE_DESCRIPTION
  "Global hotkeys and the tray menu start area, full-screen and window captures; every\n\
monitor freezes under an overlay where the selection is annotated (pen, arrows, shapes,\n\
text, numbered steps, blur, pixelate) and copied, saved or pinned above other windows.\n\
Saved captures are kept in a history.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Norvane <pictavo@norvane.com>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://pictavo.norvane.com)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# xdg-open shows saved images and folders; without it those actions fail with a message.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# Install-time code (the desktop entry's Exec) must see the real prefix, /usr, not the
# staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
include(CPack)
