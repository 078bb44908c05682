# Loopback ports of the tests that listen on fixed ones: the end-to-end build compiles its
# server's port into the program, which reads no option. Each checkout uses a block of 20 from
# ZELK_TEST_PORT_BASE, below the kernel's ephemeral range (32768 and up) so that no outgoing
# connection of the tests themselves ever holds one of them:
#   +0 the application server of the end-to-end build   +1 a foreign site   +9 nothing listens
#   +10 the demo's stand-in server test                  +11 scripts/run's own test
# Each such test runs through tests/tools/isolate: in a network namespace of its own where the
# machine allows it, so that runs and tests side by side never meet; elsewhere it takes the
# machine's lock on its block, and this build runs those tests one at a time. The default base
# follows the checkout's path, so that two checkouts rarely even share a block.
string(MD5 zelk_source_hash "${PROJECT_SOURCE_DIR}")
string(SUBSTRING "${zelk_source_hash}" 0 6 zelk_source_hash)
math(EXPR zelk_port_block "0x${zelk_source_hash} % 600")
if(zelk_port_block EQUAL 405)  # 28100, where scripts/run's stand-in listens by default
  set(zelk_port_block 406)
endif()
math(EXPR zelk_default_port_base "20000 + 20 * ${zelk_port_block}")
set(ZELK_TEST_PORT_BASE "${zelk_default_port_base}" CACHE STRING
    "First of the 20 loopback ports the tests listen on (below 32748)")
if(NOT ZELK_TEST_PORT_BASE MATCHES "^[0-9]+$" OR ZELK_TEST_PORT_BASE LESS 1024 OR ZELK_TEST_PORT_BASE GREATER 32748)
  message(FATAL_ERROR "ZELK_TEST_PORT_BASE must be a port from 1024 to 32748, not \"${ZELK_TEST_PORT_BASE}\"")
endif()
# The end-to-end harness reads the block here, beside the programs' folder.
file(WRITE "${PROJECT_BINARY_DIR}/test-port-base" "${ZELK_TEST_PORT_BASE}\n")

set(ZELK_TEST_ISOLATE "${PROJECT_SOURCE_DIR}/tests/tools/isolate" "${ZELK_TEST_PORT_BASE}")
execute_process(COMMAND "${PROJECT_SOURCE_DIR}/tests/tools/isolate" --check RESULT_VARIABLE zelk_isolate_rc
                OUTPUT_QUIET ERROR_QUIET)
if(zelk_isolate_rc EQUAL 0)
  set(ZELK_TEST_ISOLATED ON)
else()
  set(ZELK_TEST_ISOLATED OFF)
  message(STATUS "No network namespaces here: the tests on fixed ports run one at a time")
endif()

# zelk_port_tests(TEST...): tests whose command starts with ${ZELK_TEST_ISOLATE}. Without a
# namespace of their own they share this machine's loopback, so they take turns.
function(zelk_port_tests)
  if(NOT ZELK_TEST_ISOLATED)
    set_property(TEST ${ARGN} APPEND PROPERTY RESOURCE_LOCK zelk_e2e_ports)
  endif()
endfunction()
