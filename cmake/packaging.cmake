# The Debian package: tarpon-update, tarpon-check and tarpon-sample with their man pages, the
# copyright file and the changelog, everything that `cmake --install` installs, below /usr.
# Build it with `make package` (a RelWithDebInfo build; the programs are stripped in the
# package), which writes build/tarpon-update_VERSION_ARCH.deb.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tarpon-update")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Tarpon BBS")
set(CPACK_PACKAGE_CONTACT "Tarpon BBS developers <tarpon@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert Tarpon BBS data files to the current revision")
# Extended description lines stay below 80 characters.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "tarpon-update brings the data files of a Tarpon BBS installation up to\n\
data revision 1.12 A47. tarpon-check reports beforehand what a run will do\n\
and every problem that would stop or damage it; tarpon-sample writes a\n\
sample installation to try both on.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_STRIP_FILES ON)
# The library dependencies, with the versions the programs need, come from dpkg-shlibdeps
# (package dpkg-dev); without it the package names them unversioned.
find_program(TARPON_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TARPON_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(WARNING "dpkg-shlibdeps not found (install dpkg-dev): the package's Depends will not be versioned")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

# The copyright file as it is, the changelog compressed as Debian policy wants it (gzip -9n:
# the best compression, no name or time stamp inside).
find_program(TARPON_GZIP gzip)
set(TARPON_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarpon-update)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${TARPON_DOC_DIR})
if(TARPON_GZIP)
  set(TARPON_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
  add_custom_command(OUTPUT ${TARPON_CHANGELOG}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/packaging
    COMMAND ${TARPON_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${TARPON_CHANGELOG}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
  add_custom_target(tarpon_changelog ALL DEPENDS ${TARPON_CHANGELOG})
  install(FILES ${TARPON_CHANGELOG} DESTINATION ${TARPON_DOC_DIR})
else()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/changelog DESTINATION ${TARPON_DOC_DIR})
endif()
include(CPack)
