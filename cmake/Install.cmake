# The module SDK: `cmake --install <build> --prefix <dir>` installs
#   lib/libkrshell.so, lib/libkrmumble.so     the launcher core and the voice library it links
#   include/krshell/<folder>/*.h              the public headers, rooted as in the source tree
#                                             (#include "framework/core/Log.h"), with the
#                                             generated host/Version.h and host/SdkIdentity.h
#   lib/cmake/krshell/                        the package: find_package(krshell) gives krshell::core
# A module links krshell::core; the package finds the core's public dependencies itself.
#
# The SDK identity (host/SdkIdentity.h, see host/ModuleStamp.h) is a digest of
# exactly the public headers installed here; the build remakes it when one of
# them changes.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KRSHELL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/krshell)
set(KRSHELL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/krshell)
# Generated at build time into the host's folder of generated headers
# (host/CMakeLists.txt), which is on kr_host's include path.
set(KRSHELL_SDK_IDENTITY_HEADER ${KRSHELL_HOST_GENERATED_DIR}/host/SdkIdentity.h)

# The public headers: what a module may include. Everything else (the boot,
# the list library, the composition root, the platform layer and the
# framework's SDL and FreeType internals) stays inside the launcher. A header
# added to a public folder below is public; elsewhere it must be named here.
set(KRSHELL_SDK_HEADERS
  host/ActionResolverInterface.h host/BaseShellConstants.h host/Globals.h host/ITGInfo.h
  host/ModuleEntry.h host/ModuleStamp.h host/ShellInfo.h host/ShellInfo2.h
  framework/core/Crypto.h framework/core/Files.h framework/core/Json.h framework/core/Log.h
  framework/core/Preferences.h framework/core/Record.h framework/core/Result.h
  framework/core/Settings.h framework/core/TaskQueue.h framework/core/Text.h
  framework/core/ThreadAnnotations.h
  framework/net/Http.h framework/net/Socket.h
  framework/gfx/Actor.h framework/gfx/Align.h framework/gfx/Application.h
  framework/gfx/ApplicationListener.h framework/gfx/BitmapFont.h framework/gfx/ClickListener.h
  framework/gfx/Color.h framework/gfx/FreeTypeFontGenerator.h framework/gfx/Game.h
  framework/gfx/GlyphLayout.h framework/gfx/Graphics.h framework/gfx/Input.h
  framework/gfx/InputEvent.h framework/gfx/Matrix4.h framework/gfx/OrthographicCamera.h
  framework/gfx/Pixmap.h framework/gfx/Rectangle.h framework/gfx/ScissorStack.h
  framework/gfx/Screen.h framework/gfx/ScreenUtils.h framework/gfx/Sprite.h
  framework/gfx/SpriteBatch.h framework/gfx/Stage.h framework/gfx/StretchViewport.h
  framework/gfx/Texture.h framework/gfx/TextureFilter.h framework/gfx/TextureRegion.h
  framework/gfx/Vector2.h framework/gfx/Vector3.h framework/gfx/Viewport.h
  voice/iMumbleVoice.h voice/MumbleCallback.h voice/MumbleInfo.h)
# Folders whose every header is public: the game-server client, its records,
# the preference facade and the drawing widgets.
set(KRSHELL_SDK_HEADER_FOLDERS
  Managers util BaseModel ShellRequestModel ShellResponseModel network Announcement view)

# Each library that the installed core or voice library may pass on to a
# module: the package that find_package(krshell) looks for, and what a module
# author installs to get it (named in the message when it is missing).
set(_krshell_package_of_Threads::Threads "Threads")
set(_krshell_provider_of_Threads::Threads "the C library's threads (Debian: libc6-dev)")
set(_krshell_package_of_nlohmann_json::nlohmann_json "nlohmann_json 3 CONFIG")
set(_krshell_provider_of_nlohmann_json::nlohmann_json
    "nlohmann-json 3 with its CMake package (Debian: nlohmann-json3-dev)")
set(_krshell_package_of_OpenSSL::SSL "OpenSSL")
set(_krshell_provider_of_OpenSSL::SSL "OpenSSL's headers (Debian: libssl-dev)")
set(_krshell_package_of_OpenSSL::Crypto "OpenSSL")
set(_krshell_provider_of_OpenSSL::Crypto "OpenSSL's headers (Debian: libssl-dev)")
set(_krshell_package_of_CURL::libcurl "CURL")
set(_krshell_provider_of_CURL::libcurl "libcurl's headers (Debian: libcurl4-openssl-dev)")
set(_krshell_package_of_SDL2::SDL2 "SDL2 CONFIG")
set(_krshell_provider_of_SDL2::SDL2 "SDL2's headers (Debian: libsdl2-dev)")
set(_krshell_package_of_SDL2_image::SDL2_image "SDL2_image CONFIG")
set(_krshell_provider_of_SDL2_image::SDL2_image "SDL2_image's headers (Debian: libsdl2-image-dev)")
set(_krshell_package_of_Freetype::Freetype "Freetype")
set(_krshell_provider_of_Freetype::Freetype "FreeType's headers (Debian: libfreetype-dev)")

# krshell_sdk_identity()
# Generates KRSHELL_SDK_IDENTITY_HEADER at build time (cmake/SdkIdentity.cmake)
# from the public headers listed above. The kr_host subsystem, and so every
# target that sees host/ModuleStamp.h, waits for it.
function(krshell_sdk_identity)
  # "<installed path>|<path below the source dir>", in installed-path order.
  set(_entries "")
  foreach(header IN LISTS KRSHELL_SDK_HEADERS)
    list(APPEND _entries "${header}|${header}")
  endforeach()
  foreach(dir IN LISTS KRSHELL_SDK_HEADER_FOLDERS)
    file(GLOB_RECURSE _found CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/${dir}
         ${CMAKE_SOURCE_DIR}/${dir}/*.h)
    foreach(header IN LISTS _found)
      list(APPEND _entries "${dir}/${header}|${dir}/${header}")
    endforeach()
  endforeach()
  if(TARGET krmumble)
    file(GLOB_RECURSE _found CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/mumble/include
         ${CMAKE_SOURCE_DIR}/mumble/include/mumble/*.h)
    foreach(header IN LISTS _found)
      list(APPEND _entries "${header}|mumble/include/${header}")
    endforeach()
  endif()
  list(SORT _entries)
  set(_sources "")
  foreach(entry IN LISTS _entries)
    string(REGEX REPLACE "^[^|]*\\|" "" _source "${entry}")
    list(APPEND _sources ${CMAKE_SOURCE_DIR}/${_source})
  endforeach()
  list(JOIN _entries "\n" _text)
  set(_list ${CMAKE_BINARY_DIR}/sdk-headers.txt)
  file(CONFIGURE OUTPUT ${_list} CONTENT "${_text}\n" @ONLY)

  set(_header ${KRSHELL_SDK_IDENTITY_HEADER})
  add_custom_command(
    OUTPUT ${_header}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DHEADER_LIST=${_list}
            -DOUTPUT=${_header} -P ${CMAKE_SOURCE_DIR}/cmake/SdkIdentity.cmake
    DEPENDS ${_sources} ${_list} ${CMAKE_SOURCE_DIR}/cmake/SdkIdentity.cmake
            ${CMAKE_SOURCE_DIR}/host/SdkIdentity.h.in
    COMMENT "Computing the SDK identity from its public headers"
    VERBATIM)
  add_custom_target(krshell_sdk_identity DEPENDS ${_header})
  add_dependencies(kr_host krshell_sdk_identity)
endfunction()

# krshell_install_sdk()
function(krshell_install_sdk)
  krshell_sdk_identity()
  # The core finds the voice library beside it, in the build tree as where
  # it is installed: built with its installed run path, it needs no rewrite
  # at install, and so none of the padding that CMake would add for one (an
  # empty entry: the working directory, searched for every library).
  set_target_properties(krshell_core PROPERTIES EXPORT_NAME core INSTALL_RPATH "$ORIGIN"
                                                BUILD_WITH_INSTALL_RPATH ON)
  set(_targets krshell_core)
  if(TARGET krmumble)
    set_target_properties(krmumble PROPERTIES EXPORT_NAME mumble
                                              LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    list(APPEND _targets krmumble)
    install(DIRECTORY ${CMAKE_SOURCE_DIR}/mumble/include/mumble
            DESTINATION ${KRSHELL_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
  endif()
  install(TARGETS ${_targets} EXPORT krshellTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
          INCLUDES DESTINATION ${KRSHELL_INSTALL_INCLUDEDIR})

  foreach(header IN LISTS KRSHELL_SDK_HEADERS)
    get_filename_component(_folder ${header} DIRECTORY)
    install(FILES ${CMAKE_SOURCE_DIR}/${header} DESTINATION ${KRSHELL_INSTALL_INCLUDEDIR}/${_folder})
  endforeach()
  install(FILES ${KRSHELL_HOST_GENERATED_DIR}/host/Version.h ${KRSHELL_SDK_IDENTITY_HEADER}
          DESTINATION ${KRSHELL_INSTALL_INCLUDEDIR}/host)
  foreach(dir IN LISTS KRSHELL_SDK_HEADER_FOLDERS)
    install(DIRECTORY ${CMAKE_SOURCE_DIR}/${dir}/
            DESTINATION ${KRSHELL_INSTALL_INCLUDEDIR}/${dir} FILES_MATCHING PATTERN "*.h")
  endforeach()

  # The package config looks for every library that the exported targets
  # pass on (their link interface, less what only the build tree sees), once
  # each.
  set(_packages "")
  foreach(target IN LISTS _targets)
    get_target_property(_interface ${target} INTERFACE_LINK_LIBRARIES)
    foreach(lib IN LISTS _interface)
      if(lib MATCHES "^\\$<" OR lib STREQUAL "krmumble" OR lib STREQUAL "krshell::mumble")
        continue()
      endif()
      if(NOT DEFINED _krshell_package_of_${lib})
        message(FATAL_ERROR "${target} passes on ${lib} to modules: add the package that provides "
                            "it to cmake/Install.cmake so that find_package(krshell) finds it")
      endif()
      list(APPEND _packages "${_krshell_package_of_${lib}}|${_krshell_provider_of_${lib}}")
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES _packages)
  set(KRSHELL_FIND_DEPENDENCIES "")
  foreach(entry IN LISTS _packages)
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 _package)
    list(GET entry 1 _provider)
    string(APPEND KRSHELL_FIND_DEPENDENCIES "_krshell_find_dependency(\"${_package}\" \"${_provider}\")\n")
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
