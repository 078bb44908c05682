# The Windows installer (target zelk-installer, built with the program): Debian's nsis builds
# zelk.nsi into <build>/zelk-desktop_<version>_x64-setup.exe. Included by the Windows backend,
# whose compiled-in configuration (zelk_conf), rendered icon (ZELK_RC_ICON) and loader folder
# (sdk_native) it takes.
find_program(ZELK_MAKENSIS makensis)
if(NOT ZELK_MAKENSIS)
  message(STATUS "makensis not found (Debian's nsis): the Windows installer is not built")
  return()
endif()

# The values land in registry paths and in the script's strings: the application id must be a
# reverse-domain name (the scheme's letters are checked where it is defined); in the texts NSIS's
# $ and " are escaped.
if(NOT ZELK_APP_ID MATCHES "^[A-Za-z0-9][A-Za-z0-9.-]*$")
  message(FATAL_ERROR "The installer needs a ZELK_APP_ID of letters, digits, dots and hyphens: ${ZELK_APP_ID}")
endif()
set(zelk_installer_defines)
foreach(entry "PRODUCT=product_name" "VERSION=version" "PUBLISHER=packaging;publisher"
              "COPYRIGHT=packaging;copyright")
  string(REGEX MATCH "^([A-Z]+)=(.*)$" ignored "${entry}")
  set(define "${CMAKE_MATCH_1}")
  string(JSON text GET "${zelk_conf}" ${CMAKE_MATCH_2})
  string(REPLACE "$" "$$" text "${text}")
  string(REPLACE "\"" "$\\\"" text "${text}")
  list(APPEND zelk_installer_defines "-D${define}=${text}")
  if(define STREQUAL "VERSION")
    set(zelk_installer_version "${text}")
  endif()
endforeach()

set(ZELK_INSTALLER "${CMAKE_BINARY_DIR}/zelk-desktop_${zelk_installer_version}_x64-setup.exe")
set(zelk_installer_script "${CMAKE_CURRENT_LIST_DIR}/zelk.nsi")
list(APPEND zelk_installer_defines "-DVERSION4=${zelk_installer_version}.0" "-DAPP_ID=${ZELK_APP_ID}"
     "-DSCHEME=${ZELK_URL_SCHEME}" "-DPROGRAM=$<TARGET_FILE:zelk-desktop>" "-DICON=${ZELK_RC_ICON}"
     "-DOUTFILE=${ZELK_INSTALLER}")
set(zelk_installer_depends zelk-desktop "$<TARGET_FILE:zelk-desktop>" "${zelk_installer_script}" "${ZELK_RC_ICON}")
if(ZELK_WEBVIEW_SDK_DIR AND EXISTS "${sdk_native}/x64/WebView2Loader.dll")
  list(APPEND zelk_installer_defines "-DLOADER=${sdk_native}/x64/WebView2Loader.dll")
  list(APPEND zelk_installer_depends "${sdk_native}/x64/WebView2Loader.dll")
endif()
# -WX: a warning of makensis fails the build, as the compilers' do.
add_custom_command(
  OUTPUT "${ZELK_INSTALLER}"
  COMMAND "${ZELK_MAKENSIS}" -WX -V2 ${zelk_installer_defines} "${zelk_installer_script}"
  DEPENDS ${zelk_installer_depends}
  COMMENT "Building the Windows installer"
  VERBATIM)
add_custom_target(zelk-installer ALL DEPENDS "${ZELK_INSTALLER}")
set_property(GLOBAL PROPERTY ZELK_INSTALLER "${ZELK_INSTALLER}")
