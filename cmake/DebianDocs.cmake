# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once the package's tree is staged:
# adds the copyright file and the compressed Debian changelog, as Debian
# keeps them in every package's documentation folder, and the package's
# lintian overrides (cmake/debian/lintian-overrides says why each is there).
set(doc ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_DEBIAN_PACKAGE_NAME})
file(MAKE_DIRECTORY ${doc})
file(COPY ${CPACK_BRANTISEL_DEBIAN_DIR}/copyright DESTINATION ${doc}
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The changelog's entry takes the package's version, revision, maintainer
# and release time.  gzip -n: no name and no time stamp, so that the
# package's bytes follow its sources.
configure_file(${CPACK_BRANTISEL_DEBIAN_DIR}/changelog.in ${CPACK_TEMPORARY_DIRECTORY}/changelog.Debian @ONLY)
execute_process(COMMAND gzip -9 -n -c ${CPACK_TEMPORARY_DIRECTORY}/changelog.Debian
                OUTPUT_FILE ${doc}/changelog.Debian.gz
                COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE ${CPACK_TEMPORARY_DIRECTORY}/changelog.Debian)
file(CHMOD ${doc}/changelog.Debian.gz PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(overrides ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides)
file(MAKE_DIRECTORY ${overrides})
file(COPY_FILE ${CPACK_BRANTISEL_DEBIAN_DIR}/lintian-overrides ${overrides}/${CPACK_DEBIAN_PACKAGE_NAME})
file(CHMOD ${overrides}/${CPACK_DEBIAN_PACKAGE_NAME} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
