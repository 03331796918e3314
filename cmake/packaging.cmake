# The Debian package: tarpon-update, tarpon-check and tarpon-sample with their man pages,
# everything that `cmake --install` installs, below /usr. Build it with
#   cmake -S . -B build -DCMAKE_BUILD_TYPE=Release && cmake --build build -j && (cd build && cpack)
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tarpon-update")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Tarpon BBS")
set(CPACK_PACKAGE_CONTACT "Tarpon BBS developers <tarpon@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "converts the data files of a Tarpon BBS installation to the current revision")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "tarpon-update brings the data files of a Tarpon BBS installation up to data revision\n\
1.12 A47; tarpon-check reports beforehand what a run will do and every problem that would\n\
stop or damage it; tarpon-sample writes a sample installation to try both on.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_STRIP_FILES ON)
# The library dependencies (libc, libstdc++) are taken from the programs themselves.
find_program(TARPON_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TARPON_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()
include(CPack)
