# `cmake --install` puts the program where a desktop finds it: the executable, its desktop
# entry, AppStream metainfo, the icon in the hicolor theme and the manual page. The page
# bundle and the web-process extension are linked into the program, so nothing else is
# needed at run time.
include(GNUInstallDirs)

# The day PROJECT_VERSION was released; the metainfo and the manual page carry it. A fixed
# date rather than the build's, so two builds of one version install the same files.
set(PICTAVO_RELEASE_DATE 2026-12-14)
set(PICTAVO_DESKTOP_ASSETS ${CMAKE_SOURCE_DIR}/assets/desktop)
set(PICTAVO_DESKTOP_OUT ${CMAKE_CURRENT_BINARY_DIR}/desktop)

install(TARGETS pictavo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The program behind the launcher, where the launcher looks for it: lib/pictavo beside bin
# (literally lib: the launcher does not know the multiarch library folder).
if(TARGET pictavo-app)
  install(TARGETS pictavo-app RUNTIME DESTINATION lib/pictavo)
endif()

configure_file(${PICTAVO_DESKTOP_ASSETS}/com.norvane.pictavo.metainfo.xml.in
  ${PICTAVO_DESKTOP_OUT}/com.norvane.pictavo.metainfo.xml @ONLY)
configure_file(${PICTAVO_DESKTOP_ASSETS}/pictavo.1.in ${PICTAVO_DESKTOP_OUT}/pictavo.1 @ONLY)
install(FILES ${PICTAVO_DESKTOP_OUT}/com.norvane.pictavo.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
install(FILES ${PICTAVO_DESKTOP_OUT}/pictavo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The desktop entry's Exec is settled at install time, when the prefix is known (`--prefix`
# may replace the configured one): the bare name where the program lands on the usual PATH,
# the quoted absolute path anywhere else.
string(CONFIGURE [[
  set(bin "${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_BINDIR@/pictavo")
  cmake_path(NORMAL_PATH bin)
  if(bin STREQUAL "/usr/bin/pictavo" OR bin STREQUAL "/usr/local/bin/pictavo")
    set(PICTAVO_EXEC pictavo)
  else()
    # Quoted as an Exec argument (\ before " ` $ \), then as a string value (\ doubled),
    # and % doubled: the same steps as the autostart entry's.
    string(REGEX REPLACE "([\"`$\\])" "\\\\\\1" quoted "${bin}")
    string(REPLACE "\\" "\\\\" quoted "${quoted}")
    string(REPLACE "%" "%%" quoted "${quoted}")
    set(PICTAVO_EXEC "\"${quoted}\"")
  endif()
  configure_file("@PICTAVO_DESKTOP_ASSETS@/com.norvane.pictavo.desktop.in"
    "@PICTAVO_DESKTOP_OUT@/com.norvane.pictavo.desktop" @ONLY)
  file(INSTALL "@PICTAVO_DESKTOP_OUT@/com.norvane.pictavo.desktop"
    DESTINATION "${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_DATAROOTDIR@/applications")
]] pictavo_desktop_entry_code @ONLY)
install(CODE "${pictavo_desktop_entry_code}")

# The icon: the SVG as it is, and PNGs drawn from it for desktops that want bitmaps.
set(PICTAVO_ICON_SVG ${PICTAVO_DESKTOP_ASSETS}/com.norvane.pictavo.svg)
install(FILES ${PICTAVO_ICON_SVG}
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps)
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
  set(icon_pngs "")
  foreach(size 16 32 48 64 128 256)
    set(png ${PICTAVO_DESKTOP_OUT}/icons/${size}x${size}/com.norvane.pictavo.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PICTAVO_DESKTOP_OUT}/icons/${size}x${size}
      COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png} ${PICTAVO_ICON_SVG}
      DEPENDS ${PICTAVO_ICON_SVG}
      VERBATIM)
    list(APPEND icon_pngs ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(pictavo_icons ALL DEPENDS ${icon_pngs})
else()
  message(WARNING "rsvg-convert not found (librsvg2-bin): only the SVG icon will be installed")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Package.cmake)
