# Installing Mirvale as a desktop application (cmake --install) and its Debian
# package (cpack, through tools/package).
# A freedesktop layout and a .deb: Linux only.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()
include(GNUInstallDirs)

# The desktop identity: the menu entry's file name, the AppStream id, and the
# name the program gives the window system so that docks find its entry and
# icon. Reverse order of the project's own domain, as the About box gives it.
set(MIRVALE_APP_ID "example.mirvale.Mirvale")
set(MIRVALE_SCREENSHOT_URL "https://mirvale.example/screenshots/sweep.png")
set(MIRVALE_RELEASE_DATE "2026-12-16")
target_compile_definitions(mirvale PRIVATE MIRVALE_APP_ID="${MIRVALE_APP_ID}")

set(mirvale_data ${CMAKE_CURRENT_SOURCE_DIR}/data)
set(mirvale_out ${CMAKE_CURRENT_BINARY_DIR}/install-data)
configure_file(${mirvale_data}/mirvale.metainfo.xml.in
  ${mirvale_out}/${MIRVALE_APP_ID}.metainfo.xml @ONLY)
configure_file(${mirvale_data}/mirvale.1.in ${mirvale_out}/mirvale.1 @ONLY)
configure_file(${mirvale_data}/mirvalectl.1.in ${mirvale_out}/mirvalectl.1 @ONLY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb/changelog ${mirvale_out}/changelog COPYONLY)
# Debian wants the manual pages and the changelog compressed, with no time stamp
# in them, so two builds give the same package.
foreach(f mirvale.1 mirvalectl.1 changelog)
  execute_process(COMMAND gzip -9nc ${mirvale_out}/${f} OUTPUT_FILE ${mirvale_out}/${f}.gz
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()

install(TARGETS mirvale mirvalectl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the package's) also drops the sections only the build
# needed, as Debian's own packages do.
foreach(program mirvale mirvalectl)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\" COMMAND_ERROR_IS_FATAL ANY)
  endif()")
endforeach()
install(FILES ${mirvale_data}/mirvale.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications RENAME ${MIRVALE_APP_ID}.desktop)
install(FILES ${mirvale_out}/${MIRVALE_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${mirvale_data}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${mirvale_out}/mirvale.1.gz ${mirvale_out}/mirvalectl.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/deb/copyright ${mirvale_out}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/mirvale)
# mirvalectl serve: the example Prometheus configuration, the service (not
# enabled: nothing here or in the package links it into a target) and its
# settings. Those settings go to /etc/default when installed under /usr (the
# package's conffile), else under the prefix, never into the running system.
install(FILES ${mirvale_data}/prometheus/mirvale.yml ${mirvale_data}/prometheus/mirvale.rules.yml
  ${mirvale_data}/prometheus/mirvale.rules.test.yml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/mirvale/examples/prometheus)
install(FILES ${mirvale_data}/systemd/mirvale-exporter.service DESTINATION lib/systemd/system)
install(CODE "if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(mirvale_etc /etc)
  else()
    set(mirvale_etc \"\${CMAKE_INSTALL_PREFIX}/etc\")
  endif()
  file(INSTALL \"${mirvale_data}/systemd/mirvale-exporter.default\"
    DESTINATION \"\${mirvale_etc}/default\" RENAME mirvale-exporter)")
file(WRITE ${mirvale_out}/conffiles "/etc/default/mirvale-exporter\n")

# The package holds the programs only: cpack must not build every test and
# benchmark first (tools/package builds the programs itself).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mirvale)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Mirvale developers")
set(CPACK_PACKAGE_CONTACT "The Mirvale developers <support@mirvale.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "check and control a fleet of video-conferencing endpoints")
# Lines as they stand in the package: the extended description keeps within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [=[
Mirvale is a small desktop tool for the staff who look after Polycom
ViewStation, HDX and RealPresence Group video-conferencing endpoints.
It keeps the list of endpoints in a plain file and shows it in a grid,
checks which of them answer an ICMP echo (one at a time, or all of them
in a background sweep), drives their Telnet command interface (device
information, live call statistics, reboot, an on-screen message and a
remote-control keypad) and opens their web pages and a continuous ping.

The interface is Russian. Started from the menu, the program keeps its
list in the Mirvale folder of the user's documents.

The command mirvalectl answers for the whole fleet at once from the same
list, for scripts, spreadsheets and monitoring systems: the list as text,
CSV or JSON, and its export and import as CSV.]=])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${mirvale_out}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# What the program starts rather than links: the ping tool when no ICMP socket
# is allowed (iputils' has the capability it needs), xdg-open for web pages and
# mail, a terminal for the ping window, and the face that keeps the captions
# inside their controls.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "iputils-ping, xdg-utils, xterm | x-terminal-emulator, fonts-liberation2")
include(CPack)
