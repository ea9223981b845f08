# krshell_precompiled_headers() and krshell_precompile(<target>)
# The launcher's subsystems and the voice library share one precompiled
# header of the standard library headers that most of their sources include:
# each source then skips parsing them again. One header for all, built once
# by krshell_pch: these targets are compiled with the same flags, and a
# precompiled header is valid only under the flags it was made with (gcc
# checks, and -Winvalid-pch with -Werror makes a mismatch fail the build).
# The header is force-included into every source; clang-tidy (.ci/tidy)
# reads the sources without it, so a missing #include still shows.
# CMAKE_DISABLE_PRECOMPILE_HEADERS=ON turns this off.
set(KRSHELL_PRECOMPILED_HEADERS
    <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <cstring>
    <deque> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <span>
    <sstream> <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>)

# Call once, from the top-level directory, after the project-wide flags.
function(krshell_precompiled_headers)
  # Written once: rewriting it at each configure would compile it again.
  if(NOT EXISTS ${CMAKE_BINARY_DIR}/krshell_pch.cpp)
    file(WRITE ${CMAKE_BINARY_DIR}/krshell_pch.cpp "")
  endif()
  add_library(krshell_pch OBJECT ${CMAKE_BINARY_DIR}/krshell_pch.cpp)
  krshell_warnings(krshell_pch)
  target_precompile_headers(krshell_pch PRIVATE ${KRSHELL_PRECOMPILED_HEADERS})
  # clang stamps the header's inputs' times into it: two builds of the same
  # header would differ, and ccache would miss on every source that uses it.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(krshell_pch PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
endfunction()

function(krshell_precompile target)
  if(TARGET krshell_pch)
    target_precompile_headers(${target} REUSE_FROM krshell_pch)
  endif()
endfunction()

# krshell_subsystem(<name> SOURCES ... [DEPENDS <subsystem> ...] [PUBLIC_LIBS ...]
#                   [PRIVATE_LIBS ...])
# Declares the folder of the calling CMakeLists.txt as one subsystem: an object
# library that the core shared library takes in.
#
# A subsystem sees the headers of the subsystems it DEPENDS on (and of theirs,
# layer by layer) and no others. Headers are included from the source root
# ("framework/core/Log.h"), but the include path is not the source root: each
# subsystem gets a folder of its own in the build tree that mirrors only its
# own headers (symbolic links), and passes that folder on to the subsystems
# that depend on it. An include of a layer the subsystem does not depend on
# therefore fails to compile. Folders below this one that declare a subsystem
# of their own (host/app/) are not part of it.
function(krshell_subsystem name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} OBJECT ${ARG_SOURCES})

  file(RELATIVE_PATH _dir ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(_mirror ${CMAKE_BINARY_DIR}/include/${name})
  file(REMOVE_RECURSE ${_mirror})
  file(GLOB_RECURSE _headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(header IN LISTS _headers)
    get_filename_component(_sub ${header} DIRECTORY)
    set(_owned TRUE)
    while(_sub)
      if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_sub}/CMakeLists.txt)
        set(_owned FALSE)
        break()
      endif()
      get_filename_component(_sub ${_sub} DIRECTORY)
    endwhile()
    if(_owned)
      get_filename_component(_parent ${_mirror}/${_dir}/${header} DIRECTORY)
      file(MAKE_DIRECTORY ${_parent})
      file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${_mirror}/${_dir}/${header} SYMBOLIC)
    endif()
  endforeach()

  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${_mirror}>)
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  krshell_warnings(${name})
  krshell_precompile(${name})
  set_property(GLOBAL APPEND PROPERTY KRSHELL_SUBSYSTEMS ${name})
  set_property(GLOBAL APPEND PROPERTY KRSHELL_PUBLIC_LIBS ${ARG_PUBLIC_LIBS})
  string(REPLACE ";" " " _deps "${ARG_DEPENDS}")
  set_property(GLOBAL APPEND PROPERTY KRSHELL_LAYERS "${_dir}|${name}|${_deps}")
endfunction()

# Writes the declared layers to <build>/layers.txt, one line per subsystem:
# "<folder> <target> <depends...>", for the documentation check
# (scripts/check-layers).
function(krshell_write_layers)
  get_property(_layers GLOBAL PROPERTY KRSHELL_LAYERS)
  set(_text "")
  foreach(layer IN LISTS _layers)
    string(REPLACE "|" " " _line "${layer}")
    string(STRIP "${_line}" _line)
    string(APPEND _text "${_line}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/layers.txt "${_text}")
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
