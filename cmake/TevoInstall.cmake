# Installed files beside the programs and the library (their own folders
# install those): the pkg-config file and the CMake package for HMI
# developers (component dev); man pages, the desktop entry and icon of the
# window, the systemd user unit of the headless server and the udev rule for
# USB controllers (component runtime).
include(CMakePackageConfigHelpers)

set(TEVO_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VRC734)
set(TEVO_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# pkg-config: relocatable, the prefix is found from the .pc file's own folder,
# so `cmake --install --prefix <elsewhere>` gives a working file too.
file(RELATIVE_PATH TEVO_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TEVO_PC_TO_PREFIX "${TEVO_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/VRC734.pc.in ${CMAKE_BINARY_DIR}/install/VRC734.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/VRC734.pc DESTINATION ${TEVO_PKGCONFIG_DIR} COMPONENT dev)

# CMake package: find_package(VRC734) gives VRC734::VRC734.
install(EXPORT VRC734Targets NAMESPACE VRC734:: DESTINATION ${TEVO_CMAKE_PACKAGE_DIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VRC734Config.cmake.in
  ${CMAKE_BINARY_DIR}/install/VRC734Config.cmake
  INSTALL_DESTINATION ${TEVO_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/VRC734ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/install/VRC734Config.cmake ${CMAKE_BINARY_DIR}/install/VRC734ConfigVersion.cmake
  DESTINATION ${TEVO_CMAKE_PACKAGE_DIR} COMPONENT dev)

# Man pages: the build writes TEVO_SERVER.1, vrcctl.1 and tevo-sim.1 into
# ${CMAKE_BINARY_DIR}/man from the programs' --help; whichever are there at
# install time go in.
install(DIRECTORY ${CMAKE_BINARY_DIR}/man/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime
  OPTIONAL FILES_MATCHING PATTERN "*.1")

# The window: a desktop entry and its icon.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tevo-server.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tevo-server.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT runtime)

# The headless server as a systemd user service, and the udev rule. Both go
# under <prefix>/lib (not the multiarch library folder): /usr/lib/systemd/user
# and /usr/lib/udev/rules.d in the package.
configure_file(${PROJECT_SOURCE_DIR}/packaging/tevo-server.service.in
  ${CMAKE_BINARY_DIR}/install/tevo-server.service @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/tevo-server.service DESTINATION lib/systemd/user COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/60-tevo-controller.rules DESTINATION lib/udev/rules.d COMPONENT runtime)
