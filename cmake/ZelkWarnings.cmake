# zelk_warnings: the warning flags every target of ours builds with.
add_library(zelk_warnings INTERFACE)
add_library(zelk::warnings ALIAS zelk_warnings)
target_compile_options(zelk_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                       -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual
                       -Wnull-dereference -Wimplicit-fallthrough)
if(ZELK_WERROR)
  target_compile_options(zelk_warnings INTERFACE -Werror)
endif()
