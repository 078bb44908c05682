# zelk_add_app_config(TARGET CONFIG_FILE): an object library holding the compiled-in form of an
# application configuration, with the values of the build filled in. Link it into a program
# (or a test) beside zelk::context; each program links exactly one.
function(zelk_add_app_config target config_file)
  get_filename_component(name "${config_file}" NAME)
  set(configured "${CMAKE_CURRENT_BINARY_DIR}/${target}/${name}")
  configure_file("${config_file}" "${configured}" @ONLY)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}/config.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND zelk-pack config "${configured}" "${name}" "${out}"
    DEPENDS zelk-pack "${configured}"
    COMMENT "Compiling in ${name}"
    VERBATIM)
  add_library(${target} OBJECT "${out}")
  target_link_libraries(${target} PRIVATE zelk::shell)
endfunction()
