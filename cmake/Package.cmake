# cpack, run in a build directory after the build:
#   Linux:   a .deb (library, headers, CMake and pkg-config files, nuvix and
#            nuvix-server), installed under /usr
#   Windows: a zip SDK (bin/nuvix15se.dll, lib/libnuvix15se.dll.a, the
#            headers, the CMake and pkg-config files, nuvix.exe)
# The packaged files are stripped of their debug information.
set(CPACK_PACKAGE_NAME nuvix15se)
set(CPACK_PACKAGE_VENDOR "nuvix15se developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Client library of the Nuvix15SE push-message service")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_PACKAGE_FILE_NAME nuvix15se-${PROJECT_VERSION}-win64-sdk)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "nuvix15se developers <nuvix15se@localhost>")
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  # The run-time dependencies (libc, libstdc++, libgcc) come from
  # dpkg-shlibdeps, which reads the binaries' own needs.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
