# cpack, run in a build directory after the build:
#   Linux:   four Debian packages, one per install component (cmake/Install.cmake),
#            installed under /usr:
#              libnuvix15se1     the shared library (soname, shlibs, ldconfig)
#              libnuvix15se-dev  headers, the .so link, CMake and pkg-config files
#              nuvix-tools       nuvix
#              nuvix-server      nuvix-server
#            Configure with -DCMAKE_INSTALL_PREFIX=/usr so the library goes to
#            /usr/lib/<multiarch> as Debian has it (and the tools carry no run path).
#   Windows: a zip SDK (bin/nuvix15se.dll, lib/libnuvix15se.dll.a, the
#            headers, the CMake and pkg-config files, nuvix.exe)
# The packaged files are stripped of their debug information.
set(CPACK_PACKAGE_NAME nuvix15se)
set(CPACK_PACKAGE_VENDOR "nuvix15se developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Client library of the Nuvix15SE push-message service")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_PACKAGE_FILE_NAME nuvix15se-${PROJECT_VERSION}-win64-sdk)
else()
  include(${PROJECT_SOURCE_DIR}/cmake/DebianPackages.cmake)
endif()
include(CPack)
