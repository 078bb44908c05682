# Install rules for Linux desktops (component `desktop`) and the Debian package.
#
# The program sets its X11 class and default icon name to the application identifier, so the
# desktop entry, the hicolor icons and the AppStream metainfo are all named after it: that is
# how a desktop finds the entry, the icon and the launcher of a running window. The GUI library
# goes to <prefix>/lib/zelk-desktop and the web-process extensions to its web-extensions folder,
# never a multiarch libdir, because the program looks for them at ../lib/zelk-desktop beside its
# own folder.
if(WIN32 OR NOT TARGET zelk-desktop)
  return()
endif()

set(ZELK_SUMMARY "ZELK desktop app")
set(ZELK_VENDOR "ZELK Developers")
set(ZELK_RELEASE_DATE "2026-12-30")  # of release ${PROJECT_VERSION}, in the metainfo

set(zelk_packaging_dir "${PROJECT_SOURCE_DIR}/desktop/packaging")
set(zelk_staged_dir "${PROJECT_BINARY_DIR}/packaging")

install(TARGETS zelk-desktop RUNTIME DESTINATION bin COMPONENT desktop)
install(TARGETS zelk-gui LIBRARY DESTINATION lib/zelk-desktop COMPONENT desktop)
install(TARGETS zelk-ipc zelk-frames LIBRARY DESTINATION lib/zelk-desktop/web-extensions COMPONENT desktop)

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
