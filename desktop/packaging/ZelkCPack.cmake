# The Debian package, built by the `package` target (README.md). It holds the `desktop`
# install component only, so that nothing else the build can install (tools, test programs)
# ever reaches a user's machine. Run-time dependencies come from dpkg-shlibdeps, so they
# follow the libraries the program actually links.
set(CPACK_GENERATOR DEB)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};desktop;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_PACKAGE_NAME "${ZELK_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${ZELK_VENDOR}")
set(CPACK_PACKAGE_CONTACT "${ZELK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZELK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${ZELK_SUMMARY}")
# Debian wraps nothing itself: one line of the body per line here.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "ZELK desktop gives the ZELK web application a window of its own. It checks"
  "that the server can be reached, loads the application, and opens other web"
  "pages and mail, telephone and text-message links in the programs the user"
  "has chosen for them.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # <package name>_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ZELK_PACKAGE_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# What the window's features need at run time, beyond the libraries: a dictionary for the
# spelling check of text fields, and the engine's GStreamer plugins for cameras and microphones
# (video4linux, PulseAudio) and for PipeWire, through which cameras and the desktop portal's
# screen casting come on newer desktops; the portal itself is the desktop's.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "hunspell-en-us | hunspell-dictionary, gstreamer1.0-plugins-good, gstreamer1.0-pipewire")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-desktop-portal")

include(CPack)
