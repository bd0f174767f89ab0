# Installation: the program in bin/, its desktop entry in
# share/applications and its icon in the hicolor theme.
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
