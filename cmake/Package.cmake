# The Debian package, made by CPack from this build tree's installation:
#   cpack --config CPackConfig.cmake -B OUTPUT-FOLDER
# (scripts/package does it from a clean tree).  Its dependencies come from
# the installed binary's own libraries through dpkg-shlibdeps; the fonts
# the editor looks for, and Qt's Wayland platform, are recommended.  The
# version is the project's, with the Debian revision below; the Debian
# changelog (cmake/debian/changelog.in) is written from both.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brantisel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Brantisel developers")
set(CPACK_PACKAGE_CONTACT "Brantisel developers <maintainers@users.noreply.c-seed-c66603a9.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Debian ships programs without their debugging symbols.
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME brantisel)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${BRANTISEL_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, fonts-noto-cjk, qt6-wayland")
# The faces the editor takes for the Arabic, Hebrew, Thai and Lao codepages
# (platform/qt/font.cpp); without them Qt's fallback faces draw those
# scripts, in faces not chosen for them.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "fonts-hosny-thabit, fonts-freefont-ttf, fonts-tlwg-typo, fonts-lao")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "editor that moves text between a codepage and Unicode")
# The synopsis line above; the extended description below.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Brantisel shows one window filled by a multi-line editor whose text is held
in one codepage: the PC and Windows single-byte codepages, the Japanese,
Korean and Chinese double-byte codepages, or UTF-8. Whatever is copied or
cut there goes on the clipboard as Unicode and as text in the codepage at
once; a paste prefers Unicode and converts it into the codepage, so that
text from any other application arrives as the codepage can show it.")

# What Debian asks of every package beyond the installed tree: the
# copyright and the Debian changelog in /usr/share/doc/brantisel.  They go
# in at packaging time only, so that `cmake --install` stays the plain
# installation.
set(CPACK_BRANTISEL_DEBIAN_DIR ${CMAKE_CURRENT_LIST_DIR}/debian)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianDocs.cmake)
# The release's time in the changelog's form (RFC 2822), from its date.
execute_process(COMMAND date -u -R -d "${BRANTISEL_RELEASE_DATE} 12:00"
                OUTPUT_VARIABLE CPACK_BRANTISEL_RELEASE_TIME OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)

include(CPack)
