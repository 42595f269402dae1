# The Debian packages, one per install component. Each carries
# /usr/share/doc/<package>/copyright and changelog.gz; the library package
# declares its soname in shlibs (so packages built against it depend on it)
# and runs ldconfig through the trigger; the others depend on it by version.
if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Debian packages: the prefix is ${CMAKE_INSTALL_PREFIX}, not /usr, so cpack puts the library "
                 "in /usr/${CMAKE_INSTALL_LIBDIR} (configure with -DCMAKE_INSTALL_PREFIX=/usr for /usr/lib/<multiarch>)")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library development tools server)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "nuvix15se developers <nuvix15se@users.noreply.invalid>")
set(CPACK_DEBIAN_PACKAGE_SOURCE nuvix15se)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time dependencies (libc, libstdc++, libgcc, hiredis) come from
# dpkg-shlibdeps, which reads the binaries' own needs. The tool's need of
# libnuvix15se.so.1 is found in the build tree and stated by hand below,
# since the library package is made in the same run.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})

set(nuvix_same_version "(= ${PROJECT_VERSION})")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libnuvix15se${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "client library of the Nuvix15SE push-message service
The shared library that applications load to log in to a Nuvix15SE message
server over one TCP connection (directly or through an HTTP proxy),
subscribe to channels and subjects, publish, and receive pushed messages.")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libnuvix15se-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${CPACK_DEBIAN_LIBRARY_PACKAGE_NAME} ${nuvix_same_version}")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "client library of the Nuvix15SE push-message service (development files)
The headers (the plain public header and the header-only C++ layer), the
link for the linker, the CMake package (find_package(nuvix15se)) and the
pkg-config file.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME nuvix-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${CPACK_DEBIAN_LIBRARY_PACKAGE_NAME} ${nuvix_same_version}")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "command-line client of the Nuvix15SE push-message service
nuvix sub prints the messages of channels and subjects; nuvix pub sends a
text, a file or each input line as a message.")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME nuvix-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_DESCRIPTION "reference message server of the Nuvix15SE push-message service
A server to develop and test Nuvix15SE applications against; several of
them share their messages through Redis.")

# The library package runs ldconfig through the trigger instead of the
# maintainer scripts cpack would write (a postinst/postrm of our own, empty
# of ldconfig, stops cpack from adding them).
set(nuvix_debian_dir ${PROJECT_SOURCE_DIR}/cmake/debian)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${nuvix_debian_dir}/triggers ${nuvix_debian_dir}/postinst ${nuvix_debian_dir}/postrm)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# copyright and changelog.gz for every package.
set(nuvix_changelog ${PROJECT_BINARY_DIR}/debian/changelog)
configure_file(${nuvix_debian_dir}/changelog.in ${nuvix_changelog} @ONLY)
add_custom_command(OUTPUT ${nuvix_changelog}.gz
  COMMAND gzip -9nc ${nuvix_changelog} > ${nuvix_changelog}.gz
  DEPENDS ${nuvix_changelog} VERBATIM)
add_custom_target(nuvix_debian_changelog ALL DEPENDS ${nuvix_changelog}.gz)
foreach(component library development tools server)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  install(FILES ${nuvix_debian_dir}/copyright ${nuvix_changelog}.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
