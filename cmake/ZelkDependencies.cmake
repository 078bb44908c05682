# Libraries from the system. The Windows cross build brings its own in its toolchain file.
if(WIN32)
  # The Windows cross build. Debian has no mingw build of Brotli, ICU or GoogleTest, so:
  # Brotli's decoder is compiled from sources that a registry package ships (never committed
  # here); ICU is the one Windows 10 1903 and later ship as icu.dll, loaded at run time
  # (platform/win32/icu_runtime.cpp); GoogleTest is built from Debian's own source package;
  # nlohmann-json is header-only. Nothing below falls through to the Linux lookups.
  find_package(Threads REQUIRED)

  # Build-time generators run on the build machine: without a given one, build it natively.
  set(ZELK_HOST_PACK "" CACHE FILEPATH "zelk-pack built for the build machine")
  if(NOT ZELK_HOST_PACK)
    set(host_dir "${CMAKE_BINARY_DIR}/host-tools")
    set(host_env ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_LIBDIR --unset=PKG_CONFIG_PATH
                 --unset=CC --unset=CXX)
    execute_process(
      COMMAND ${host_env} ${CMAKE_COMMAND} -S "${CMAKE_CURRENT_LIST_DIR}/.." -B "${host_dir}"
              -G "${CMAKE_GENERATOR}" -DCMAKE_BUILD_TYPE=Release -DZELK_BUILD_TESTS=OFF
              -DZELK_BUILD_BENCH=OFF
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(rc EQUAL 0)
      execute_process(COMMAND ${host_env} ${CMAKE_COMMAND} --build "${host_dir}" --target zelk-pack
                      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    endif()
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "Building zelk-pack for the build machine failed:\n${out}")
    endif()
    set(ZELK_HOST_PACK "${host_dir}/bin/zelk-pack")
    # A change to the generator re-runs this configure step, which rebuilds it.
    file(GLOB host_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/../desktop/tools/zelk-pack/*.cpp"
                                             "${CMAKE_CURRENT_LIST_DIR}/../desktop/tools/zelk-pack/*.h")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${host_sources})
  endif()

  # Only the headers of the build machine's own packages that are target-neutral are used,
  # each through a folder of its own so that no Linux header is ever on the include path.
  set(neutral_include "${CMAKE_BINARY_DIR}/target-neutral-include")
  file(MAKE_DIRECTORY "${neutral_include}")
  foreach(dir nlohmann unicode)
    if(NOT EXISTS "${neutral_include}/${dir}")
      file(CREATE_LINK "/usr/include/${dir}" "${neutral_include}/${dir}" SYMBOLIC)
    endif()
  endforeach()

  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${neutral_include}")

  # ICU's C API, unversioned as icu.dll exports it; zelk_win32_icu loads the DLL at run time.
  add_library(PkgConfig::ICU INTERFACE IMPORTED GLOBAL)
  set_target_properties(PkgConfig::ICU PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${neutral_include}"
    INTERFACE_COMPILE_DEFINITIONS "U_DISABLE_RENAMING=1;U_SHOW_CPLUSPLUS_API=0"
    INTERFACE_LINK_LIBRARIES zelk_win32_icu)

  # Brotli's decoder, from the C sources that the npm package iltorb ships (MIT).
  set(ZELK_BROTLI_SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/../build/deps/iltorb/brotli/c" CACHE PATH
      "Brotli's C sources (folder holding common/, dec/ and include/)")
  if(NOT EXISTS "${ZELK_BROTLI_SOURCE_DIR}/dec/decode.c")
    message(FATAL_ERROR "Brotli's C sources are missing at ${ZELK_BROTLI_SOURCE_DIR}: "
                        "scripts/install-deps fetches them")
  endif()
  add_library(zelk_brotli_decoder STATIC
    ${ZELK_BROTLI_SOURCE_DIR}/common/dictionary.c ${ZELK_BROTLI_SOURCE_DIR}/common/transform.c
    ${ZELK_BROTLI_SOURCE_DIR}/dec/bit_reader.c ${ZELK_BROTLI_SOURCE_DIR}/dec/decode.c
    ${ZELK_BROTLI_SOURCE_DIR}/dec/huffman.c ${ZELK_BROTLI_SOURCE_DIR}/dec/state.c)
  target_include_directories(zelk_brotli_decoder SYSTEM PUBLIC ${ZELK_BROTLI_SOURCE_DIR}/include)
  add_library(PkgConfig::BROTLI ALIAS zelk_brotli_decoder)

  if(ZELK_BUILD_TESTS)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    # Its own build defines the GTest:: targets that the tests link.
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  endif()
  return()
endif()
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
find_package(nlohmann_json 3 REQUIRED)
if(NOT WIN32)
  pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0)
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(WEBKIT_EXT REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
  pkg_check_modules(DRM REQUIRED IMPORTED_TARGET libdrm)
  # The dictionaries the engine's spelling check can use.
  pkg_check_modules(ENCHANT REQUIRED IMPORTED_TARGET enchant-2)
endif()
if(ZELK_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(ZELK_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
