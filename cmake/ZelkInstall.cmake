# Install rules for Linux desktops (component `desktop`) and the Debian package.
#
# The program sets its X11 class and default icon name to the application identifier, so the
# desktop entry, the hicolor icons and the AppStream metainfo are all named after it: that is
# how a desktop finds the entry, the icon and the launcher of a running window. The GUI library
# goes to <prefix>/${ZELK_PRIVATE_LIBDIR} and the web-process extensions to its web-extensions
# folder, where the program looks for them beside its own folder. The package's documents
# (copyright, changelog, manual page) are installed too.
if(WIN32 OR NOT TARGET zelk-desktop)
  return()
endif()

# Who makes this build: a build for a real server names its own maker.
set(ZELK_PACKAGE_NAME "zelk-desktop" CACHE STRING "Name of the Debian package")
set(ZELK_VENDOR "ZELK Developers" CACHE STRING "Maker of this build: the package's vendor and copyright holder")
set(ZELK_MAINTAINER "${ZELK_VENDOR} <desktop@${ZELK_APP_HOST}>" CACHE STRING
    "Maintainer of the package, as \"Name <address>\"")
foreach(value ZELK_PACKAGE_NAME ZELK_VENDOR ZELK_MAINTAINER)
  if("${${value}}" STREQUAL "" OR "${${value}}" MATCHES "[\n\r]")
    message(FATAL_ERROR "${value} must be one non-empty line")
  endif()
endforeach()
if(NOT ZELK_PACKAGE_NAME MATCHES "^[a-z0-9][a-z0-9+.-]+$")
  message(FATAL_ERROR "ZELK_PACKAGE_NAME must be a Debian package name (a-z, 0-9, +, -, .), not \"${ZELK_PACKAGE_NAME}\"")
endif()
if(NOT ZELK_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "ZELK_MAINTAINER must read \"Name <address>\", not \"${ZELK_MAINTAINER}\"")
endif()

set(ZELK_SUMMARY "ZELK desktop app")
# Of release ${PROJECT_VERSION}: the same day as in the metainfo, and as the changelog writes it.
set(ZELK_RELEASE_DATE "2026-12-30")
set(ZELK_RELEASE_DATE_RFC2822 "Wed, 30 Dec 2026 12:00:00 +0000")
string(SUBSTRING "${ZELK_RELEASE_DATE}" 0 4 ZELK_RELEASE_YEAR)
set(ZELK_PACKAGE_HOMEPAGE "https://${ZELK_APP_HOST}/")

set(zelk_packaging_dir "${PROJECT_SOURCE_DIR}/desktop/packaging")
set(zelk_staged_dir "${PROJECT_BINARY_DIR}/packaging")

install(TARGETS zelk-desktop RUNTIME DESTINATION bin COMPONENT desktop)
install(TARGETS zelk-gui LIBRARY DESTINATION ${ZELK_PRIVATE_LIBDIR} COMPONENT desktop)
install(TARGETS zelk-page-messages zelk-frames LIBRARY DESTINATION ${ZELK_PRIVATE_LIBDIR}/web-extensions COMPONENT desktop)

# The package's documents: the copyright file in the machine-readable format, the changelog and
# the manual page, the last two compressed as Debian keeps them (gzip -9, no name or time).
set(zelk_doc_dir "share/doc/${ZELK_PACKAGE_NAME}")
configure_file("${zelk_packaging_dir}/copyright.in" "${zelk_staged_dir}/copyright" @ONLY)
configure_file("${zelk_packaging_dir}/changelog.in" "${zelk_staged_dir}/changelog" @ONLY)
configure_file("${zelk_packaging_dir}/zelk-desktop.1.in" "${zelk_staged_dir}/zelk-desktop.1" @ONLY)
find_program(ZELK_GZIP gzip REQUIRED)
set(zelk_compressed)
foreach(document changelog zelk-desktop.1)
  add_custom_command(OUTPUT "${zelk_staged_dir}/${document}.gz"
                     COMMAND ${ZELK_GZIP} -9nkf "${zelk_staged_dir}/${document}"
                     DEPENDS "${zelk_staged_dir}/${document}" VERBATIM)
  list(APPEND zelk_compressed "${zelk_staged_dir}/${document}.gz")
endforeach()
add_custom_target(zelk_package_documents ALL DEPENDS ${zelk_compressed})
install(FILES "${zelk_staged_dir}/copyright" "${zelk_staged_dir}/changelog.gz" DESTINATION ${zelk_doc_dir}
        COMPONENT desktop)
install(FILES "${zelk_staged_dir}/zelk-desktop.1.gz" DESTINATION share/man/man1 COMPONENT desktop)

# The icons of desktop/icons in the hicolor folder of the size they really have, and their
# source drawing as the scalable one.
foreach(icon IN ITEMS "hicolor/16x16.png=16x16" "hicolor/24x24.png=24x24" "32x32.png=32x32"
                      "hicolor/48x48.png=48x48" "hicolor/64x64.png=64x64" "128x128.png=128x128"
                      "128x128@2x.png=256x256" "icon.svg=scalable")
  string(REPLACE "=" ";" icon "${icon}")
  list(GET icon 0 file)
  list(GET icon 1 size)
  get_filename_component(extension "${file}" LAST_EXT)
  install(FILES "${PROJECT_SOURCE_DIR}/desktop/icons/${file}"
          DESTINATION share/icons/hicolor/${size}/apps RENAME ${ZELK_APP_ID}${extension} COMPONENT desktop)
endforeach()

configure_file("${zelk_packaging_dir}/zelk.metainfo.xml.in"
               "${zelk_staged_dir}/${ZELK_APP_ID}.metainfo.xml" @ONLY)
install(FILES "${zelk_staged_dir}/${ZELK_APP_ID}.metainfo.xml" DESTINATION share/metainfo
        COMPONENT desktop)

# The entry's Exec is the program's full path, which only the install step knows: cpack
# installs under its own prefix. Each prefix gets its own staging folder so that installs
# running side by side never write the same file.
install(CODE "set(zelk_entry_template \"${zelk_packaging_dir}/zelk.desktop.in\")
set(zelk_staged_dir \"${zelk_staged_dir}\")
set(ZELK_APP_ID \"${ZELK_APP_ID}\")
set(ZELK_SUMMARY \"${ZELK_SUMMARY}\")
set(ZELK_URL_SCHEME \"${ZELK_URL_SCHEME}\")" COMPONENT desktop)
install(CODE [[
set(zelk_program "${CMAKE_INSTALL_PREFIX}/bin/zelk-desktop")
# Exec is a command line: a path with a space or another reserved character is quoted, and a
# "%" would start a field code. Then the file's own string escaping doubles every backslash.
string(REPLACE "%" "%%" zelk_exec "${zelk_program}")
if(NOT zelk_program MATCHES "^[A-Za-z0-9/._+,:@=-]+$")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" zelk_exec "${zelk_exec}")
  set(zelk_exec "\"${zelk_exec}\"")
endif()
string(REPLACE "\\" "\\\\" ZELK_EXEC "${zelk_exec}")
string(REPLACE "\\" "\\\\" ZELK_TRY_EXEC "${zelk_program}")
string(MD5 zelk_key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(zelk_entry "${zelk_staged_dir}/${zelk_key}/${ZELK_APP_ID}.desktop")
configure_file("${zelk_entry_template}" "${zelk_entry}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES "${zelk_entry}")
]] COMPONENT desktop)

include("${zelk_packaging_dir}/ZelkCPack.cmake")
