# krshell_subsystem(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# Declares one folder of the launcher as an object library that the core
# shared library takes in. Headers are included from the source root
# ("framework/Log.h").
function(krshell_subsystem name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>
                                            $<BUILD_INTERFACE:${CMAKE_BINARY_DIR}/generated>)
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  krshell_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY KRSHELL_SUBSYSTEMS ${name})
  set_property(GLOBAL APPEND PROPERTY KRSHELL_PUBLIC_LIBS ${ARG_PUBLIC_LIBS})
endfunction()

# krshell_test(<name> SOURCES ... [LIBS ...] [LABELS ...])
function(krshell_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE krshell_core krshell_testsupport GTest::gtest GTest::gmock
                                        ${ARG_LIBS})
  krshell_warnings(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}"
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  krshell_sanitizer_environment(${name})
endfunction()

# Points the leak checker of an address-sanitized test at the suppressions of
# system libraries' leaks (cmake/lsan.supp); the programs it starts inherit it.
function(krshell_sanitizer_environment test)
  if("address" IN_LIST KRSHELL_SANITIZE)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
                 "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp")
  endif()
endfunction()
