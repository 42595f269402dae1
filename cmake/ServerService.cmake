# nuvix-server as a systemd service, for the nuvix-server Debian package:
#   /lib/systemd/system/nuvix-server.service
#   /etc/nuvix/server.conf (a conffile)
# and the maintainer scripts that make its system user. These paths are the
# system's own, not under the prefix, so they belong to the package only:
# a plain `cmake --install` leaves them out (EXCLUDE_FROM_ALL).
if(TARGET nuvix-server)
  set(nuvix_service_dir ${PROJECT_SOURCE_DIR}/tools/server/service)
  install(FILES ${nuvix_service_dir}/nuvix-server.service DESTINATION /lib/systemd/system
    COMPONENT server EXCLUDE_FROM_ALL)
  install(FILES ${nuvix_service_dir}/server.conf DESTINATION /etc/nuvix COMPONENT server EXCLUDE_FROM_ALL)
endif()

# The package's own parts: its system user (postinst, which needs adduser),
# systemd told of the unit (postinst, postrm), the configuration kept across
# upgrades (conffiles).
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/tools/server/service/postinst
  ${PROJECT_SOURCE_DIR}/tools/server/service/postrm ${PROJECT_SOURCE_DIR}/tools/server/service/conffiles)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS adduser)
