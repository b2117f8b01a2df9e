# Debian packages (scripts/package.sh runs cpack on a build configured with
# CMAKE_INSTALL_PREFIX=/usr):
#   vrc734      component runtime: TEVO_SERVER, vrcctl, tevo-sim, libVRC734.so.1,
#               desktop entry and icon, systemd user unit, udev rule, man pages
#   vrc734-dev  component dev: VRC734.h, libVRC734.so, VRC734.pc, the CMake package;
#               depends on vrc734 of the same version
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vrc734)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "TEVO")
set(CPACK_PACKAGE_CONTACT "TEVO controller software <support@tevo.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGE_CHECKSUM SHA256)
# Operators get the programs and the library without their debugging
# sections (the build keeps them).
set(CPACK_STRIP_FILES ON)
# Each package's description (first line: its synopsis) is set below.

set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENT_RUNTIME_DISPLAY_NAME "Server, client library and tools")
set(CPACK_COMPONENT_DEV_DISPLAY_NAME "Client library development files")
set(CPACK_COMPONENT_DEV_DEPENDS runtime)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies from the binaries (dpkg-shlibdeps): libc, libstdc++,
# Qt 6 widgets and what they pull in.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# vrc734 ships the shlibs file of libVRC734.so.1 (and runs ldconfig).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME vrc734)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION electronics)
# The window needs a Qt platform plugin to show on a desktop; headless it needs none.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "Controller card link: server program, client library and tools\n\
TEVO_SERVER serves the laser/motion controller card (USB or LAN) to HMI\n\
applications, as a tray window or headless (systemd user unit tevo-server).\n\
libVRC734 is the client library HMI applications load; vrcctl is a\n\
command-line HMI and tevo-sim a controller simulator.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME vrc734-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION
  "Controller card link: client library development files\n\
The C header VRC734.h, the pkg-config file VRC734.pc and the CMake package\n\
(find_package(VRC734) gives VRC734::VRC734) for building HMI applications.")
# Same version of the runtime package (CPACK_COMPONENT_DEV_DEPENDS gives the name;
# the version is pinned here).
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS OFF)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "vrc734 (= ${PROJECT_VERSION})")

include(CPack)
