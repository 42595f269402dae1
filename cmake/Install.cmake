# What `cmake --install` puts under the prefix:
#   lib/libnuvix15se.so.1.x.y, .so.1 (the soname), .so (for the linker)
#     or bin/nuvix15se.dll and lib/libnuvix15se.dll.a on Windows
#     (lib/<multiarch>/ instead of lib/ when the prefix is /usr on Debian)
#   include/nuvix15se/      Nuvix15SE.h, Nuvix15SEVersion.h, the C++ layer
#   lib/cmake/nuvix15se/    config, version (same major version) and targets
#   lib/pkgconfig/nuvix15se.pc
#   bin/nuvix, bin/nuvix-server (when they are built)
# `cmake --install build --strip` leaves the debug information out.
#
# Every file belongs to one install component, and each component is one
# Debian package (cmake/Package.cmake):
#   library      the shared library under its soname        libnuvix15se1
#   development  headers, the .so link, CMake and .pc files libnuvix15se-dev
#   tools        nuvix                                      nuvix-tools
#   server       nuvix-server                               nuvix-server
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(NUVIX_CMAKE_CONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/nuvix15se)

install(TARGETS nuvix15se EXPORT nuvix15seTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${NUVIX_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/nuvix15se COMPONENT development)

install(EXPORT nuvix15seTargets NAMESPACE nuvix15se:: DESTINATION ${NUVIX_CMAKE_CONFIG_DIR}
  COMPONENT development)
# Any 1.x satisfies find_package(nuvix15se 1.0): within a major version the
# interface only grows.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/nuvix15seConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/nuvix15seConfig.cmake ${PROJECT_BINARY_DIR}/nuvix15seConfigVersion.cmake
  DESTINATION ${NUVIX_CMAKE_CONFIG_DIR} COMPONENT development)

# pkg-config: the paths are relative to the .pc file, so the installed tree
# can be moved (or installed with --prefix) and still be found.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(NUVIX_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(NUVIX_PC_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
  set(NUVIX_PC_INCLUDEDIR ${CMAKE_INSTALL_FULL_INCLUDEDIR})
else()
  file(RELATIVE_PATH pcdir_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  set(NUVIX_PC_PREFIX "\${pcfiledir}/${pcdir_to_prefix}")
  set(NUVIX_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(NUVIX_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/nuvix15se.pc.in ${PROJECT_BINARY_DIR}/nuvix15se.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/nuvix15se.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT development)

# The command-line tool and the reference server. The tool links the shared
# library and finds it next to itself (../lib) wherever the prefix is.
foreach(tool nuvix nuvix-server)
  if(TARGET ${tool})
    if(NOT WIN32)
      file(RELATIVE_PATH tool_to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
      set_target_properties(${tool} PROPERTIES INSTALL_RPATH "$ORIGIN/${tool_to_lib}")
    endif()
    if(tool STREQUAL nuvix-server)
      set(component server)
    else()
      set(component tools)
    endif()
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
  endif()
endforeach()

# The systemd service of the reference server (package only).
include(${PROJECT_SOURCE_DIR}/cmake/ServerService.cmake)
