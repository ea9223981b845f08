# The module SDK: `cmake --install <build> --prefix <dir>` installs
#   lib/libkrshell.so, lib/libkrmumble.so     the launcher core and the voice library it links
#   include/krshell/<folder>/*.h              the public headers, rooted as in the source tree
#                                             (#include "framework/Log.h")
#   lib/cmake/krshell/                        the package: find_package(krshell) gives krshell::core
# A module links krshell::core; the package finds the core's public dependencies itself.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KRSHELL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/krshell)
set(KRSHELL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/krshell)

# Headers that only the framework's own sources include: they need SDL or
# FreeType, which a module does not see.
set(KRSHELL_PRIVATE_HEADERS framework/FontImpl.h framework/SdlDisplay.h framework/TextureImpl.h)

# The package that provides each public dependency a subsystem may declare.
set(_krshell_package_of_Threads::Threads "Threads")
set(_krshell_package_of_nlohmann_json::nlohmann_json "nlohmann_json 3 CONFIG")
set(_krshell_package_of_OpenSSL::SSL "OpenSSL")
set(_krshell_package_of_OpenSSL::Crypto "OpenSSL")
set(_krshell_package_of_CURL::libcurl "CURL")
set(_krshell_package_of_SDL2::SDL2 "SDL2 CONFIG")
set(_krshell_package_of_SDL2_image::SDL2_image "SDL2_image CONFIG")
set(_krshell_package_of_Freetype::Freetype "Freetype")

# krshell_install_sdk(<subsystem folder> ...)
function(krshell_install_sdk)
  set_target_properties(krshell_core PROPERTIES EXPORT_NAME core INSTALL_RPATH "$ORIGIN")
  set(_targets krshell_core)
  if(TARGET krmumble)
    set_target_properties(krmumble PROPERTIES EXPORT_NAME mumble)
    list(APPEND _targets krmumble)
    install(DIRECTORY ${CMAKE_SOURCE_DIR}/mumble/include/mumble
            DESTINATION ${KRSHELL_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
  endif()
  install(TARGETS ${_targets} EXPORT krshellTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          INCLUDES DESTINATION ${KRSHELL_INSTALL_INCLUDEDIR})

  set(_exclude "")
  foreach(header IN LISTS KRSHELL_PRIVATE_HEADERS)
    string(REPLACE "." "\\." _regex "/${header}$")
    list(APPEND _exclude REGEX "${_regex}" EXCLUDE)
  endforeach()
  foreach(dir IN LISTS ARGN)
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${dir}/CMakeLists.txt)
      continue()
    endif()
    get_filename_component(_parent ${dir} DIRECTORY)
    install(DIRECTORY ${CMAKE_SOURCE_DIR}/${dir}
            DESTINATION ${KRSHELL_INSTALL_INCLUDEDIR}/${_parent}
            FILES_MATCHING PATTERN "*.h" ${_exclude})
  endforeach()

  # find_dependency() for every public dependency of the core, once each.
  get_property(_public GLOBAL PROPERTY KRSHELL_PUBLIC_LIBS)
  set(_packages "")
  foreach(lib IN LISTS _public)
    if(lib STREQUAL "krmumble" OR lib STREQUAL "krshell::mumble")
      continue()
    endif()
    if(NOT DEFINED _krshell_package_of_${lib})
      message(FATAL_ERROR "A subsystem declares ${lib} as a public library: add the package that "
                          "provides it to cmake/Install.cmake so that find_package(krshell) finds it")
    endif()
    list(APPEND _packages "${_krshell_package_of_${lib}}")
  endforeach()
  list(REMOVE_DUPLICATES _packages)
  set(KRSHELL_FIND_DEPENDENCIES "")
  foreach(package IN LISTS _packages)
    string(APPEND KRSHELL_FIND_DEPENDENCIES "find_dependency(${package})\n")
  endforeach()

  install(EXPORT krshellTargets NAMESPACE krshell:: DESTINATION ${KRSHELL_INSTALL_CMAKEDIR})
  configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/krshellConfig.cmake.in
                                ${CMAKE_BINARY_DIR}/krshellConfig.cmake
                                INSTALL_DESTINATION ${KRSHELL_INSTALL_CMAKEDIR})
  # A module is built for one minor version of the launcher: the shared
  # types are plain records whose layout may change between minor versions.
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/krshellConfigVersion.cmake
                                   COMPATIBILITY SameMinorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/krshellConfig.cmake ${CMAKE_BINARY_DIR}/krshellConfigVersion.cmake
          DESTINATION ${KRSHELL_INSTALL_CMAKEDIR})
endfunction()
