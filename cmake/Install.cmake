# Installation: the program in bin/, its desktop entry in
# share/applications, its icon in the hicolor theme, its software-centre
# entry in share/metainfo and its manual page in share/man/man1.
#
# The theme's PNGs are made at build time from the icon file that is built
# into the program, by the same decoder that gives the frame window its
# icon; the pictures are kept once, in app/res/brantisel.ico.
include(GNUInstallDirs)

set(BRANTISEL_ICON_FILE ${PROJECT_SOURCE_DIR}/app/res/brantisel.ico)
set(BRANTISEL_ICON_THEME_DIR ${PROJECT_BINARY_DIR}/icons/hicolor)
set(icon_stamp ${PROJECT_BINARY_DIR}/icons/hicolor.stamp)
add_custom_command(
  OUTPUT ${icon_stamp}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${BRANTISEL_ICON_THEME_DIR}
  COMMAND pm_iconexport ${BRANTISEL_ICON_FILE} ${BRANTISEL_ICON_THEME_DIR} brantisel
  COMMAND ${CMAKE_COMMAND} -E touch ${icon_stamp}
  DEPENDS pm_iconexport ${BRANTISEL_ICON_FILE}
  COMMENT "Writing the icon's images as PNGs"
  VERBATIM)
add_custom_target(brantisel_theme_icons ALL DEPENDS ${icon_stamp})

install(TARGETS brantisel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The entry's file name is the program's Wayland app id and X11 class, by
# which a desktop matches the running window to the entry and its icon.
install(FILES ${PROJECT_SOURCE_DIR}/app/res/brantisel.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${BRANTISEL_ICON_THEME_DIR}/
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

# The release this tree builds: the version stands in the top CMakeLists;
# the date and the home page go with it into the manual page and the
# software-centre entry.
set(BRANTISEL_RELEASE_DATE 2026-12-24)
set(BRANTISEL_HOMEPAGE https://brantisel.example.org)
set(BRANTISEL_APPSTREAM_ID org.example.brantisel)

# The manual page, compressed as Debian keeps them (gzip -n: no name and no
# time stamp, so that the same page gives the same bytes).
set(BRANTISEL_MANPAGE ${PROJECT_BINARY_DIR}/docs/brantisel.1)
configure_file(${PROJECT_SOURCE_DIR}/docs/brantisel.1.in ${BRANTISEL_MANPAGE} @ONLY)
add_custom_command(
  OUTPUT ${BRANTISEL_MANPAGE}.gz
  COMMAND gzip -9 -n -f -k ${BRANTISEL_MANPAGE}
  DEPENDS ${BRANTISEL_MANPAGE}
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(brantisel_manpage ALL DEPENDS ${BRANTISEL_MANPAGE}.gz)
install(FILES ${BRANTISEL_MANPAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(BRANTISEL_METAINFO ${PROJECT_BINARY_DIR}/metainfo/brantisel.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/app/res/brantisel.metainfo.xml.in ${BRANTISEL_METAINFO} @ONLY)
install(FILES ${BRANTISEL_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

include(${CMAKE_CURRENT_LIST_DIR}/Package.cmake)
