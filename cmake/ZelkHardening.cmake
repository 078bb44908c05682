# The hardening Debian builds its packages with (dpkg-buildflags with hardening=+all): stack
# protector, format checks, checked string and memory functions where the build optimises,
# read-only relocations bound at start. The sanitizer builds do without: their runtime checks
# the same and more, and fortified functions would hide calls from it. Windows builds have their
# own toolchain's defaults.
if(WIN32 OR "${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS}" MATCHES "-fsanitize")
  return()
endif()
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
add_link_options(-Wl,-z,relro -Wl,-z,now)
